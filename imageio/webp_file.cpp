// WebP through libwebp; the metadata chunks through its mux and demux
// libraries.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/webp.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

#include "colour_profile.h"

namespace monocolor {
namespace {

bool Fail(std::string& error, const char* message) {
  error = message;
  return false;
}

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported WebP feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "truncated WebP file";
    default:
      return "invalid WebP file";
  }
}

struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct MuxDelete {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

void ReadChunks(const WebPData& data, ImageMetadata& m) {
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
  if (!demux) return;
  auto chunk = [&](const char* fourcc, auto&& use) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux.get(), fourcc, 1, &it)) use(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  };
  chunk("ICCP", [&](const std::uint8_t* p, std::size_t n) { m.iccProfile.assign(p, p + n); });
  chunk("EXIF", [&](const std::uint8_t* p, std::size_t n) {
    // Some writers put the APP1 header before the TIFF structure.
    if (n >= sizeof kExifHeader && std::memcmp(p, kExifHeader, sizeof kExifHeader) == 0)
      p += sizeof kExifHeader, n -= sizeof kExifHeader;
    if (LooksLikeExif({p, n})) m.exif.assign(p, p + n);
  });
  chunk("XMP ", [&](const std::uint8_t* p, std::size_t n) {
    m.xmp.assign(reinterpret_cast<const char*>(p), n);
  });
}

}  // namespace

bool DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return Fail(error, StatusText(status));
  if (features.has_animation) return Fail(error, "animated WebP files are not supported");
  if (features.width <= 0 || features.height <= 0) return Fail(error, "invalid WebP image size");
  if (!WithinPixelLimit(static_cast<std::uint64_t>(features.width),
                        static_cast<std::uint64_t>(features.height), maxPixels, error))
    return false;

  Raster& r = out.raster;
  r.width = features.width;
  r.height = features.height;
  r.layout = features.has_alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  r.pixels.assign(static_cast<std::size_t>(r.stride() * r.height), 0);
  const auto stride = static_cast<int>(r.stride());
  const std::uint8_t* decoded =
      features.has_alpha
          ? WebPDecodeRGBAInto(file.data(), file.size(), r.pixels.data(), r.pixels.size(), stride)
          : WebPDecodeRGBInto(file.data(), file.size(), r.pixels.data(), r.pixels.size(), stride);
  if (decoded == nullptr) return Fail(error, "corrupt or truncated WebP data");
  ReadChunks({file.data(), file.size()}, out.metadata);
  return true;
}

bool EncodeWebp(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error) {
  const Raster& r = image.raster;
  if (r.width > WEBP_MAX_DIMENSION || r.height > WEBP_MAX_DIMENSION)
    return Fail(error, "too large for WebP, which holds at most 16383 pixels a side");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Fail(error, "cannot encode WebP: wrong libwebp version");
  config.lossless = options.lossless ? 1 : 0;
  if (!options.lossless) config.quality = static_cast<float>(options.jpegQuality);
  // Colours under transparent pixels stay, as in PNG.
  config.exact = 1;

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail(error, "cannot encode WebP: wrong libwebp version");
  picture.width = r.width;
  picture.height = r.height;
  picture.use_argb = 1;
  const auto stride = static_cast<int>(r.stride());
  const std::uint8_t* pixels = r.pixels.data();
  int imported = 0;
  switch (r.layout) {
    case PixelLayout::RGB:
      imported = WebPPictureImportRGB(&picture, pixels, stride);
      break;
    case PixelLayout::BGR:
      imported = WebPPictureImportBGR(&picture, pixels, stride);
      break;
    case PixelLayout::RGBA:
      imported = WebPPictureImportRGBA(&picture, pixels, stride);
      break;
    case PixelLayout::BGRA:
      imported = WebPPictureImportBGRA(&picture, pixels, stride);
      break;
  }
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool encoded = imported && WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  if (!encoded) {
    WebPMemoryWriterClear(&writer);
    return Fail(error, picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY
                           ? "cannot encode WebP: out of memory"
                           : "cannot encode WebP");
  }

  const ImageMetadata& m = image.metadata;
  const std::vector<std::uint8_t> profile = ProfileForPixels(m.iccProfile, false);  // WebP is RGB
  if (profile.empty() && m.exif.empty() && m.xmp.empty()) {
    out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return true;
  }
  // The metadata goes into chunks beside the image, in an extended file.
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
  const WebPData bitstream = {writer.mem, writer.size};
  bool ok = mux && WebPMuxSetImage(mux.get(), &bitstream, 1) == WEBP_MUX_OK;
  WebPMemoryWriterClear(&writer);
  auto set = [&](const char* fourcc, const void* bytes, std::size_t size) {
    const WebPData chunk = {static_cast<const std::uint8_t*>(bytes), size};
    if (ok && size > 0) ok = WebPMuxSetChunk(mux.get(), fourcc, &chunk, 1) == WEBP_MUX_OK;
  };
  set("ICCP", profile.data(), profile.size());
  set("EXIF", m.exif.data(), m.exif.size());
  set("XMP ", m.xmp.data(), m.xmp.size());
  WebPData assembled;
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(mux.get(), &assembled) == WEBP_MUX_OK;
  if (ok) out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return ok || Fail(error, "cannot encode WebP: cannot add the metadata");
}

namespace {
constexpr std::string_view kWebpExtensions[] = {"webp"};
}  // namespace

extern const Codec kWebpCodec = {
    FileFormat::Webp,
    "webp",
    "WebP",
    kWebpExtensions,
    [](std::span<const std::uint8_t> head) {
      return head.size() >= 12 && std::equal(head.begin(), head.begin() + 4, "RIFF") &&
             std::equal(head.begin() + 8, head.begin() + 12, "WEBP");
    },
    [](std::span<const std::uint8_t> head) -> std::uint64_t {
      int width = 0, height = 0;
      if (!WebPGetInfo(head.data(), head.size(), &width, &height)) return 0;
      return std::uint64_t(width) * static_cast<std::uint64_t>(height);
    },
    [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
       std::string& error, DecodeProgress*,
       int) { return DecodeWebp(file, maxPixels, out, error); },
    EncodeWebp,
    /*streamsRows=*/false,
    /*alpha=*/true,
    /*grey=*/false,
    // The resolution only as the EXIF states it.
    {.icc = true, .exif = true, .xmp = true, .resolution = false, .text = false, .comments = false},
    WEBP_MAX_DIMENSION,
    nullptr,
};

}  // namespace monocolor
