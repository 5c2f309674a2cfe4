// PNG through libspng.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <spng.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "colour_profile.h"
#include "metadata_text.h"
#include "png_encode.h"

namespace monocolor {
namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Caps on what a hostile file can make the decoder hold for chunks.
constexpr std::size_t kMaxChunkBytes = 64u << 20;

int AppendToVector(spng_ctx*, void* user, void* data, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(user);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + length);
  return 0;
}

bool Fail(std::string& error, const char* what, int code) {
  error = std::string(what) + ": " + spng_strerror(code);
  return false;
}

// The iTXt keyword XMP packets are stored under.
constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";

// ImageMagick keeps profiles in PNG text as "Raw profile type NAME": a line
// with the name, one with the length, then the bytes in hexadecimal.
constexpr std::string_view kRawProfile = "Raw profile type ";

bool ReadRawProfile(std::string_view text, std::vector<std::uint8_t>& bytes) {
  // The name's line ends; the length follows, after spaces.
  std::size_t p = text.find('\n', text.find_first_not_of('\n'));
  if (p == std::string_view::npos || (p = text.find_first_not_of(' ', p + 1)) == text.npos)
    return false;
  std::size_t length = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    length = length * 10 + static_cast<std::size_t>(text[p] - '0');
    if (length > text.size() / 2) return false;  // more than the text can hold
  }
  bytes.clear();
  bytes.reserve(length);
  int high = -1;
  for (; p < text.size() && bytes.size() < length; ++p) {
    const char c = text[p];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c == '\n' || c == ' ')
      continue;
    else
      return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return length > 0 && bytes.size() == length;
}

// Takes a raw profile into the model where it has a place for it and holds
// nothing yet; false leaves it to be kept as text.
bool TakeRawProfile(std::string_view keyword, std::string_view text, ImageMetadata& m) {
  if (!keyword.starts_with(kRawProfile)) return false;
  const std::string_view name = keyword.substr(kRawProfile.size());
  std::vector<std::uint8_t> bytes;
  if (!ReadRawProfile(text, bytes)) return false;
  if (name == "exif" && m.exif.empty()) {
    // Its EXIF is that of a JPEG APP1 segment, with its "Exif\0\0" header.
    std::span<const std::uint8_t> block(bytes);
    if (block.size() >= sizeof kExifHeader &&
        std::equal(std::begin(kExifHeader), std::end(kExifHeader), block.begin()))
      block = block.subspan(sizeof kExifHeader);
    if (!LooksLikeExif(block)) return false;
    m.exif.assign(block.begin(), block.end());
    return true;
  }
  if (name == "xmp" && m.xmp.empty()) {
    m.xmp.assign(bytes.begin(), bytes.end());
    return true;
  }
  if ((name == "icc" || name == "icm") && m.iccProfile.empty()) {
    m.iccProfile = std::move(bytes);
    return true;
  }
  return false;
}

// Everything but the pixels; read after the image, so that chunks after the
// image data count too.
void ReadMetadata(spng_ctx* ctx, ImageMetadata& metadata) {
  spng_iccp iccp;
  if (spng_get_iccp(ctx, &iccp) == 0)
    metadata.iccProfile.assign(iccp.profile, iccp.profile + iccp.profile_len);
  spng_exif exif;
  if (spng_get_exif(ctx, &exif) == 0) metadata.exif.assign(exif.data, exif.data + exif.length);
  spng_phys phys;
  if (spng_get_phys(ctx, &phys) == 0 && phys.unit_specifier == 1) {
    metadata.xPixelsPerMetre = phys.ppu_x;
    metadata.yPixelsPerMetre = phys.ppu_y;
  }
  std::uint32_t count = 0;
  if (spng_get_text(ctx, nullptr, &count) != 0 || count == 0) return;
  std::vector<spng_text> texts(count);
  if (spng_get_text(ctx, texts.data(), &count) != 0) return;
  for (const spng_text& t : texts) {
    const std::string_view text(t.text, t.length);
    if (TakeRawProfile(t.keyword, text, metadata)) continue;
    if (t.type == SPNG_ITXT && t.keyword == kXmpKeyword)
      metadata.xmp = text;
    else if (t.type == SPNG_ITXT)
      metadata.text.emplace_back(t.keyword, text);
    else
      metadata.text.emplace_back(t.keyword, Latin1ToUtf8(text));
  }
}

// What the chunks of SetMetadata point into: libspng keeps the pointers
// until the image is written.
struct MetadataChunks {
  std::vector<spng_text> texts;
  std::vector<std::string> comments;
  spng_iccp iccp = {};
  spng_exif exif = {};
};

void AddText(MetadataChunks& chunks, std::string_view keyword, const std::string& text) {
  // Longer text is worth compressing; tEXt and zTXt hold only printable
  // Latin-1, which the model's UTF-8 shares with ASCII.
  constexpr std::size_t kCompressFrom = 1024;
  bool plain = true;
  for (unsigned char c : text) plain = plain && ((c >= 0x20 && c < 0x7F) || c == '\n');
  spng_text t = {};
  keyword.copy(t.keyword, std::min(keyword.size(), sizeof t.keyword - 1));
  t.text = const_cast<char*>(text.data());
  t.length = text.size();
  const bool compress = text.size() >= kCompressFrom && keyword != kXmpKeyword;
  if (plain && keyword != kXmpKeyword) {
    t.type = compress ? SPNG_ZTXT : SPNG_TEXT;
  } else {
    t.type = SPNG_ITXT;
    t.compression_flag = compress;
    t.language_tag = const_cast<char*>("");
    t.translated_keyword = const_cast<char*>("");
  }
  chunks.texts.push_back(t);
}

// Sets the chunks for what the metadata holds; JPEG comments become
// "Comment" text.
int SetMetadata(spng_ctx* ctx, const ImageMetadata& metadata, std::span<const std::uint8_t> profile,
                MetadataChunks& chunks) {
  if (!profile.empty()) {
    std::strcpy(chunks.iccp.profile_name, "ICC profile");
    chunks.iccp.profile_len = profile.size();
    chunks.iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(profile.data()));
    if (int e = spng_set_iccp(ctx, &chunks.iccp)) return e;
  }
  if (!metadata.exif.empty()) {
    chunks.exif.length = metadata.exif.size();
    chunks.exif.data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(metadata.exif.data()));
    if (int e = spng_set_exif(ctx, &chunks.exif)) return e;
  }
  if (metadata.xPixelsPerMetre > 0 && metadata.yPixelsPerMetre > 0) {
    spng_phys phys = {};
    phys.ppu_x = static_cast<std::uint32_t>(std::lround(std::min(metadata.xPixelsPerMetre, 2e9)));
    phys.ppu_y = static_cast<std::uint32_t>(std::lround(std::min(metadata.yPixelsPerMetre, 2e9)));
    phys.unit_specifier = 1;
    if (int e = spng_set_phys(ctx, &phys)) return e;
  }
  for (const std::string& c : metadata.comments) chunks.comments.push_back(AsUtf8(c));
  for (const auto& [keyword, text] : metadata.text)
    if (!keyword.empty() && !text.empty()) AddText(chunks, keyword, text);
  for (const std::string& c : chunks.comments)
    if (!c.empty()) AddText(chunks, kCommentKeyword, c);
  if (!metadata.xmp.empty()) AddText(chunks, kXmpKeyword, metadata.xmp);
  if (chunks.texts.empty()) return 0;
  return spng_set_text(ctx, chunks.texts.data(), static_cast<std::uint32_t>(chunks.texts.size()));
}

}  // namespace

bool DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, DecodeProgress* progress) {
  Context ctx(spng_ctx_new(0));
  if (!ctx) return Fail(error, "cannot decode PNG", SPNG_EMEM);
  spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkBytes);
  spng_set_png_buffer(ctx.get(), file.data(), file.size());

  spng_ihdr ihdr;
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return Fail(error, "invalid PNG file", e);
  if (!WithinPixelLimit(ihdr.width, ihdr.height, maxPixels, error)) return false;

  spng_trns trns;
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                     spng_get_trns(ctx.get(), &trns) == 0;
  // 8-bit RGB and RGBA files hold what we hold: libspng's own format for them
  // skips its conversion of every row (a third of the decode time), with
  // every check the same.
  const bool asStored =
      ihdr.bit_depth == 8 && (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                              (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !alpha));
  const int format = asStored ? SPNG_FMT_PNG : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  std::size_t size;
  if (int e = spng_decoded_image_size(ctx.get(), format, &size))
    return Fail(error, "invalid PNG file", e);

  Raster& raster = out.raster;
  raster.width = static_cast<std::int32_t>(ihdr.width);
  raster.height = static_cast<std::int32_t>(ihdr.height);
  raster.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  out.grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
             ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  if (size != static_cast<std::size_t>(raster.stride() * raster.height))
    return Fail(error, "invalid PNG file", SPNG_EOVERFLOW);
  raster.pixels.assign(size, 0);
  auto corrupt = [&](int e) {
    return Fail(error, e == SPNG_EOF ? "truncated PNG file" : "corrupt PNG file", e);
  };
  // Interlaced rows come in passes, final only at the end.
  if (progress == nullptr || ihdr.interlace_method != 0) {
    if (int e = spng_decode_image(ctx.get(), raster.pixels.data(), size, format, SPNG_DECODE_TRNS))
      return corrupt(e);
    ReadMetadata(ctx.get(), out.metadata);
    return true;
  }

  // Row by row, telling progress: the metadata before the pixels first, what
  // comes after them into progress->after.
  ReadMetadata(ctx.get(), out.metadata);
  progress->rows(0);
  if (int e = spng_decode_image(ctx.get(), nullptr, 0, format,
                                SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
    return corrupt(e);
  constexpr std::int32_t kRowsPerReport = 16;
  for (std::int32_t y = 0; y < raster.height;) {
    const int e =
        spng_decode_row(ctx.get(), raster.row(y), static_cast<std::size_t>(raster.stride()));
    ++y;
    if (e != 0 && (e != SPNG_EOI || y != raster.height)) return corrupt(e);
    if (y % kRowsPerReport == 0 || y == raster.height) progress->rows(y);
  }
  ReadMetadata(ctx.get(), progress->after);
  progress->metadataAfterPixels = !(progress->after == out.metadata);
  return true;
}

namespace {

PngRows RowsOf(const ImageFile& image, const EncodeOptions& options) {
  const Raster& r = image.raster;
  return {r.pixels.data(), r.width, r.height, r.stride(), r.layout, image.grey, options.rows};
}

}  // namespace

bool EncodePngImageData(const ImageFile& image, const EncodeOptions& options,
                        std::vector<std::uint8_t>& imageData, std::string& error) {
  imageData.clear();
  return AppendPngImageData(RowsOf(image, options), options.pngCompression, options.threads, 0,
                            imageData, error);
}

bool EncodePng(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error, const std::vector<std::uint8_t>* imageData) {
  const Raster& raster = image.raster;
  const PngRows rows = RowsOf(image, options);

  // libspng writes the signature, the header and the chunks before the image
  // data; the image data is ours (png_encode.cpp), on several threads.
  out.clear();
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail(error, "cannot encode PNG", SPNG_EMEM);
  spng_set_png_stream(ctx.get(), AppendToVector, &out);
  spng_ihdr ihdr = {};
  ihdr.width = static_cast<std::uint32_t>(raster.width);
  ihdr.height = static_cast<std::uint32_t>(raster.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = static_cast<std::uint8_t>(PngColourType(rows));
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return Fail(error, "cannot encode PNG", e);
  const std::vector<std::uint8_t> profile = ProfileForPixels(image.metadata.iccProfile, image.grey);
  MetadataChunks chunks;
  if (int e = SetMetadata(ctx.get(), image.metadata, profile, chunks))
    return Fail(error, "cannot write the metadata into PNG", e);
  if (int e = spng_encode_chunks(ctx.get())) return Fail(error, "cannot encode PNG", e);
  if (imageData != nullptr)
    out.insert(out.end(), imageData->begin(), imageData->end());
  else if (!AppendPngImageData(rows, options.pngCompression, options.threads, 0, out, error))
    return false;
  AppendPngChunk("IEND", nullptr, 0, out);
  return true;
}

}  // namespace monocolor
