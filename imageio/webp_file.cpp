// WebP through libwebp; the metadata chunks through its mux and demux
// libraries.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/webp.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "bytes.h"
#include "colour_profile.h"

namespace monocolor {
namespace {

// Returns false in each case, so a caller can set the message and leave in one expression, also as
// the right side of an || whose left side failed.
bool Fail(std::string& error, const char* message) {
  error = message;
  return false;
}

// Truncation and lack of memory get their own words, so the user can tell a cut-off file from a
// broken one; a status not named here reads as an invalid file.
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

// Lets unique_ptr own a libwebp handle, so that it is released on each early return. The other
// deleters here serve the same purpose.
struct DemuxDelete {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct MuxDelete {
  void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// Copies the first ICCP, EXIF and XMP chunk into m. A file the demuxer refuses, or a chunk that is
// absent, leaves the matching fields as they were and is no error: whether the picture decodes is
// settled elsewhere.
void ReadChunks(const WebPData& data, ImageMetadata& m) {
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
  if (!demux) return;
  // Chunk numbers start at 1 in libwebp. The bytes handed to use point into the file's own data,
  // so each callback copies what it keeps.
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
    // Tested after the header is skipped, so what is stored starts at the TIFF structure. Bytes
    // that do not look like EXIF are dropped without an error.
    if (LooksLikeExif({p, n})) m.exif.assign(p, p + n);
  });
  // A chunk name is four bytes, hence the space at the end of this one.
  chunk("XMP ", [&](const std::uint8_t* p, std::size_t n) {
    m.xmp.assign(reinterpret_cast<const char*>(p), n);
  });
}

// The metadata's chunks beside the image, the file assembled into out.
bool AddChunks(WebPMux* mux, const std::vector<std::uint8_t>& profile, const ImageMetadata& m,
               std::vector<std::uint8_t>& out) {
  // Turns false at the first failed step and stays so: the later chunks and the assembly are then
  // skipped, and out keeps its old content.
  bool ok = true;
  // An empty block writes no chunk. The final 1 makes the mux copy the bytes, so it does not
  // depend on the caller's buffers.
  auto set = [&](const char* fourcc, const void* bytes, std::size_t size) {
    const WebPData chunk = {static_cast<const std::uint8_t*>(bytes), size};
    if (ok && size > 0) ok = WebPMuxSetChunk(mux, fourcc, &chunk, 1) == WEBP_MUX_OK;
  };
  set("ICCP", profile.data(), profile.size());
  set("EXIF", m.exif.data(), m.exif.size());
  set("XMP ", m.xmp.data(), m.xmp.size());
  WebPData assembled;
  // Initialised before the assembly is tried, because the clear below runs even when a chunk
  // failed and nothing was assembled.
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  if (ok) out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return ok;
}

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};
struct AnimEncoderDelete {
  void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

// Every frame on the canvas as libwebp composes it (offsets, blending,
// disposal), RGBA, each frame's duration in milliseconds.
bool DecodeAnimation(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error) {
  // This points into the caller's file without copying it, so the file's bytes have to outlive the
  // decoder.
  const WebPData data = {file.data(), file.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options))
    return Fail(error, "cannot decode WebP: wrong libwebp version");
  options.color_mode = MODE_RGBA;
  // Decoding stays on the calling thread.
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> decoder(WebPAnimDecoderNew(&data, &options));
  if (!decoder) return Fail(error, "corrupt or truncated WebP animation");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width == 0 ||
      info.canvas_height == 0)
    return Fail(error, "invalid WebP image size");
  if (info.frame_count == 0) return Fail(error, "WebP animation without a frame");
  // Both checks run before the first frame is asked for: one for a single canvas, one for all the
  // frames together, since each frame is kept as a full canvas. They are handed error themselves,
  // so Fail is not needed here.
  if (!WithinPixelLimit(info.canvas_width, info.canvas_height, maxPixels, error) ||
      !WithinFramesLimit(info.frame_count, info.canvas_width, info.canvas_height, maxPixels, error))
    return false;
  // Clears what an earlier decode may have left, as frames and delays are appended below.
  out.animation = {};
  out.animation.loops = info.loop_count;
  int previous = 0;
  for (std::uint32_t i = 0; i < info.frame_count; ++i) {
    std::uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &pixels, &timestamp))
      return Fail(error, "corrupt or truncated WebP animation");
    // The first frame is the image's main raster and the rest go into animation.frames, so that
    // list is one shorter than the delays. The reference is used within this pass only, since the
    // next emplace_back may move the frames.
    Raster& r = i == 0 ? out.raster : out.animation.frames.emplace_back();
    r = {};
    r.width = static_cast<std::int32_t>(info.canvas_width);
    r.height = static_cast<std::int32_t>(info.canvas_height);
    r.layout = PixelLayout::RGBA;
    // The decoder owns this buffer and reuses it for the next frame, so the pixels are copied out
    // at once.
    r.pixels.assign(pixels, pixels + r.stride() * r.height);
    // Timestamps are when each frame ends.
    out.animation.delays.push_back({static_cast<std::uint32_t>(timestamp - previous), 1000});
    // Ends at 100 and 250 ms give delays of 100/1000 and 150/1000 of a second.
    previous = timestamp;
  }
  // A single frame is a still picture: its delay and loop count go, and the result looks like that
  // of a plain file.
  if (info.frame_count == 1) out.animation = {};
  DropAlphaWhereOpaque(out);
  return true;
}

// The picture's pixels as libwebp takes them.
bool ImportPicture(const Raster& r, WebPPicture& picture) {
  // The import calls read the size from the picture, so it is set first. They also allocate its
  // pixel memory, which the caller frees with WebPPictureFree whether this returns true or false.
  picture.width = r.width;
  picture.height = r.height;
  // Keeps the samples as ARGB instead of converting them to YUV on import, which would lose colour
  // even for a lossless file.
  picture.use_argb = 1;
  const auto stride = static_cast<int>(r.stride());
  const std::uint8_t* pixels = r.pixels.data();
  switch (r.layout) {
    case PixelLayout::RGB:
      return WebPPictureImportRGB(&picture, pixels, stride);
    case PixelLayout::BGR:
      return WebPPictureImportBGR(&picture, pixels, stride);
    case PixelLayout::RGBA:
      return WebPPictureImportRGBA(&picture, pixels, stride);
    case PixelLayout::BGRA:
      return WebPPictureImportBGRA(&picture, pixels, stride);
  }
  // Reached for a layout with no import call above; the caller reports it as a failed encode.
  return false;
}

// Every frame whole, the encoder finding what changes; durations in
// milliseconds, the loop count as it is (at most 65535).
bool EncodeAnimation(const ImageFile& image, const WebPConfig& config, WebPData& assembled,
                     std::string& error) {
  // The main raster is the first frame and sets the canvas size. On true, assembled holds memory
  // the caller must release with WebPDataClear; on false the caller must not touch it, as it may
  // not have been initialised yet.
  const Raster& r = image.raster;
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options))
    return Fail(error, "cannot encode WebP: wrong libwebp version");
  // A count of 70000 becomes 65535, the most the file's 16-bit field can hold. Zero means endless
  // in WebP and passes through.
  options.anim_params.loop_count =
      static_cast<int>(std::min<std::uint32_t>(image.animation.loops, 65535));
  // Frames all use the one mode, lossy or lossless, that config asks for, rather than a mix chosen
  // frame by frame.
  options.allow_mixed = 0;
  std::unique_ptr<WebPAnimEncoder, AnimEncoderDelete> encoder(
      WebPAnimEncoderNew(r.width, r.height, &options));
  if (!encoder) return Fail(error, "cannot encode WebP: out of memory");
  std::vector<const Raster*> frames = {&r};
  for (const Raster& f : image.animation.frames) frames.push_back(&f);
  // Adds up in 64 bits, so a long run of delays cannot overflow before it is compared with
  // INT32_MAX ahead of each cast to int.
  std::uint64_t timestamp = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Raster& f = *frames[i];
    if (f.width != r.width || f.height != r.height)
      return Fail(error, "cannot encode WebP: the frames differ in size");
    // Checked before the picture is set up, so there is nothing to free on this way out.
    if (timestamp > INT32_MAX) return Fail(error, "cannot encode WebP: the animation is too long");
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return Fail(error, "cannot encode WebP: wrong libwebp version");
    const bool added =
        ImportPicture(f, picture) &&
        WebPAnimEncoderAdd(encoder.get(), &picture, static_cast<int>(timestamp), &config);
    // Runs before added is tested, so the pixels are released on failure too.
    WebPPictureFree(&picture);
    if (!added) return Fail(error, "cannot encode WebP: cannot add a frame");
    const std::vector<FrameDelay>& delays = image.animation.delays;
    // libwebp wants the time at which a frame starts, so the delay is added after the frame.
    // Delays of 100 and 150 ms put the frames at 0 and 100 and the end at 250. A frame without a
    // delay counts as 0 ms.
    timestamp += i < delays.size() ? delays[i].In(1000) : 0;
  }
  if (timestamp > INT32_MAX) return Fail(error, "cannot encode WebP: the animation is too long");
  WebPDataInit(&assembled);
  // The null picture marks the end: its timestamp gives the last frame its duration, which no
  // following frame would.
  if (!WebPAnimEncoderAdd(encoder.get(), nullptr, static_cast<int>(timestamp), nullptr) ||
      !WebPAnimEncoderAssemble(encoder.get(), &assembled))
    return Fail(error, "cannot encode WebP: cannot assemble the animation");
  return true;
}

}  // namespace

// Walks the chunk headers without decoding anything, so it is cheap enough to call before a
// decode. The result is at least 1, also for a still picture or a file too short to hold a chunk.
std::uint64_t WebpFrameCount(std::span<const std::uint8_t> file) {
  // RIFF, its size, WEBP, then chunks of a name, a size and the bytes (to an
  // even size).
  std::uint64_t frames = 0;
  // The condition leaves room for a whole chunk header, which also keeps the subtraction below
  // from going under zero.
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint64_t size = LoadLe32(&file[at + 4]);
    frames += std::memcmp(&file[at], "ANMF", 4) == 0;
    // The last chunk claims more than the file holds. It was already counted, so a truncated final
    // frame is included.
    if (size > file.size() - at - 8) break;
    // A chunk of 5 bytes takes 8 + 5 + 1 = 14. The 64-bit size keeps the padding from wrapping at
    // the 32-bit maximum.
    at += 8 + static_cast<std::size_t>(size + (size & 1));
  }
  return std::max<std::uint64_t>(frames, 1);
}

// Goes from cheap to costly: header, pixel limit, metadata, then pixels. A refusal at one step
// spares the work of those after it. On false, out may already hold metadata or some of the
// frames.
bool DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, const DecodeProgress* progress) {
  WebPBitstreamFeatures features;
  // Parses the headers only, giving the size, alpha and animation flags on which the steps below
  // depend.
  const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
  if (status != VP8_STATUS_OK) return Fail(error, StatusText(status));
  if (features.width <= 0 || features.height <= 0) return Fail(error, "invalid WebP image size");
  if (!WithinPixelLimit(static_cast<std::uint64_t>(features.width),
                        static_cast<std::uint64_t>(features.height), maxPixels, error))
    return false;
  // The metadata first: the picture may be refused before it is decoded.
  ReadChunks({file.data(), file.size()}, out.metadata);
  if (!TellMetadata(progress, out.metadata, error)) return false;
  // An animation's canvas, checked before libwebp allocates it.
  if (features.has_animation) return DecodeAnimation(file, maxPixels, out, error);

  Raster& r = out.raster;
  r.width = features.width;
  r.height = features.height;
  r.layout = features.has_alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  // libwebp writes straight into this buffer, so it must have its full size first. Buffer size and
  // stride are both passed on, and libwebp fails rather than write past the end.
  r.pixels.assign(static_cast<std::size_t>(r.stride() * r.height), 0);
  const auto stride = static_cast<int>(r.stride());
  const std::uint8_t* decoded =
      features.has_alpha
          ? WebPDecodeRGBAInto(file.data(), file.size(), r.pixels.data(), r.pixels.size(), stride)
          : WebPDecodeRGBInto(file.data(), file.size(), r.pixels.data(), r.pixels.size(), stride);
  if (decoded == nullptr) return Fail(error, "corrupt or truncated WebP data");
  return true;
}

bool EncodeWebp(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error) {
  const Raster& r = image.raster;
  // Refused before any memory is taken for encoding; an animation is held to the same limit.
  if (r.width > WEBP_MAX_DIMENSION || r.height > WEBP_MAX_DIMENSION)
    return Fail(error, "too large for WebP, which holds at most 16383 pixels a side");
  WebPConfig config;
  if (!WebPConfigInit(&config)) return Fail(error, "cannot encode WebP: wrong libwebp version");
  config.lossless = options.lossless ? 1 : 0;
  // In lossless mode libwebp reads quality as effort, not fidelity, so the user's setting is left
  // out there and the default stays.
  if (!options.lossless) config.quality = static_cast<float>(options.jpegQuality);
  // Colours under transparent pixels stay, as in PNG.
  config.exact = 1;

  const ImageMetadata& m = image.metadata;
  const std::vector<std::uint8_t> profile = ProfileForPixels(m.iccProfile, false);  // WebP is RGB
  if (!image.animation.frames.empty()) {
    WebPData assembled;
    if (!EncodeAnimation(image, config, assembled, error)) return false;
    // The 1 asks for a copy, which is why assembled can be cleared on the next line while the mux
    // is still in use.
    std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxCreate(&assembled, 1));
    WebPDataClear(&assembled);
    return (mux && AddChunks(mux.get(), profile, m, out)) ||
           Fail(error, "cannot encode WebP: cannot add the metadata");
  }

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return Fail(error, "cannot encode WebP: wrong libwebp version");
  const bool imported = ImportPicture(r, picture);
  WebPMemoryWriter writer;
  // The writer collects the encoded bytes in memory it owns, so each path below has to clear it.
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool encoded = imported && WebPEncode(&config, &picture);
  WebPPictureFree(&picture);
  if (!encoded) {
    WebPMemoryWriterClear(&writer);
    // Freeing the picture drops its pixel buffers but leaves error_code, so it can still be read
    // here.
    return Fail(error, picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY
                           ? "cannot encode WebP: out of memory"
                           : "cannot encode WebP");
  }

  // Without metadata the encoder's output is already a complete file and no mux is needed.
  if (profile.empty() && m.exif.empty() && m.xmp.empty()) {
    out.assign(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    return true;
  }
  // The metadata goes into chunks beside the image, in an extended file.
  std::unique_ptr<WebPMux, MuxDelete> mux(WebPMuxNew());
  const WebPData bitstream = {writer.mem, writer.size};
  // Copied into the mux as well, so the writer's memory can go before the file is assembled.
  const bool ok = mux && WebPMuxSetImage(mux.get(), &bitstream, 1) == WEBP_MUX_OK;
  WebPMemoryWriterClear(&writer);
  // When ok is false the mux may be null; the && keeps it from being used.
  return (ok && AddChunks(mux.get(), profile, m, out)) ||
         Fail(error, "cannot encode WebP: cannot add the metadata");
}

namespace {
constexpr std::string_view kWebpExtensions[] = {"webp"};
}  // namespace

// extern gives this const object external linkage; otherwise it would be private to this source
// file. The decode entry ignores its last argument, and maxSide is the limit EncodeWebp itself
// checks.
extern const Codec kWebpCodec = {
    .format = FileFormat::Webp,
    .name = "webp",
    .label = "WebP",
    .extensions = kWebpExtensions,
    .sniff =
        [](std::span<const std::uint8_t> head) {
          // Bytes 4 to 7 hold the RIFF size, which varies from file to file, so they are passed
          // over.
          return head.size() >= 12 && std::equal(head.begin(), head.begin() + 4, "RIFF") &&
                 std::equal(head.begin() + 8, head.begin() + 12, "WEBP");
        },
    .headerPixels = [](std::span<const std::uint8_t> head) -> std::uint64_t {
      int width = 0, height = 0;
      // Zero stands for a size that could not be read from these first bytes.
      if (!WebPGetInfo(head.data(), head.size(), &width, &height)) return 0;
      // Widened before multiplying: the canvas of an extended file can be far larger than a single
      // picture, and its area need not fit an int.
      return std::uint64_t(width) * static_cast<std::uint64_t>(height);
    },
    .decode = [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                 std::string& error, DecodeProgress* progress,
                 int) { return DecodeWebp(file, maxPixels, out, error, progress); },
    .encode = EncodeWebp,
    .streamsRows = false,
    .alpha = true,
    .grey = false,
    // The resolution only as the EXIF states it.
    .holds = {.icc = true,
              .exif = true,
              .xmp = true,
              .resolution = false,
              .text = false,
              .comments = false},
    .maxSide = WEBP_MAX_DIMENSION,
    .rowsInFlight = nullptr,
    .framesHeld = WebpFrameCount,
    .frames = true,
    .pages = false,
    .sixteenBits = false,
};

}  // namespace monocolor
