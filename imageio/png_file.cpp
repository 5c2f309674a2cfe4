// PNG through libspng.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/png.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "apng.h"
#include "bytes.h"
#include "colour_profile.h"
#include "metadata_text.h"
#include "png_encode.h"
#include "png_inflate.h"
#include "png_unfilter.h"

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

// One chunk as the file holds it; data is what its length says, CRC apart.
struct Chunk {
  std::string_view type;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> whole;  // length, type, data and CRC
  bool beforeImage;                     // before the first IDAT
};

// The file's chunks up to IEND, and the bytes libspng is given: the
// signature, the chunks the pixels need, and whatever follows a chunk this
// walk could not take, so that libspng tells of it as it would have.
struct Chunks {
  std::vector<Chunk> chunks;
  std::vector<std::span<const std::uint8_t>> forDecoder;
  bool ended = false;  // IEND was reached
};

bool IsLetters(std::string_view type) {
  for (char c : type)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// What the pixels need; every other chunk is metadata, which is ours to read
// and ours to leave out, so that a fault in it never costs the picture.
bool ForDecoder(std::string_view type) {
  const bool critical = (type[0] & 0x20) == 0;
  return critical || type == "tRNS" || !IsLetters(type);
}

// Caps on what a hostile file's metadata can make us hold or inflate.
constexpr std::size_t kMaxTextChunks = 1000;
constexpr std::size_t kMaxInflated = kMaxChunkBytes;  // in all, kept or not

bool IsText(std::string_view type) { return type == "tEXt" || type == "zTXt" || type == "iTXt"; }

// The chunks ReadMetadata and WarnOfPicture read: text only as far as one
// past the most kept, to know there were more.
bool Wanted(std::string_view type, std::size_t& texts) {
  if (IsText(type)) return texts++ <= kMaxTextChunks;
  return type == "iCCP" || type == "eXIf" || type == "pHYs" || type == "acTL";
}

// Tells progress of the chunks walked past, a window's worth at a time:
// their headers lie all over the file.
Chunks WalkChunks(std::span<const std::uint8_t> file, const DecodeProgress* progress) {
  constexpr std::size_t kSignature = 8, kFrame = 12;
  constexpr std::uint32_t kMaxLength = 0x7FFFFFFF;
  Chunks out;
  if (file.size() < kSignature) {
    out.forDecoder.push_back(file);
    return out;
  }
  out.forDecoder.push_back(file.first(kSignature));
  std::size_t p = kSignature;
  bool image = false;
  std::size_t texts = 0, told = 0;
  while (file.size() - p >= kFrame) {
    if (constexpr std::size_t kTellEvery = 1 << 20; p - told >= kTellEvery) {
      TellPassed(progress, file.subspan(told, p - told));
      told = p;
    }
    const std::uint32_t length = LoadBe32(&file[p]);
    if (length > kMaxLength || file.size() - p - kFrame < length) break;
    const std::span<const std::uint8_t> whole = file.subspan(p, kFrame + length);
    const std::string_view type(reinterpret_cast<const char*>(&file[p + 4]), 4);
    image = image || type == "IDAT";
    if (Wanted(type, texts)) out.chunks.push_back({type, whole.subspan(8, length), whole, !image});
    if (ForDecoder(type)) {
      // Neighbouring chunks go in one piece.
      auto& last = out.forDecoder.back();
      if (last.data() + last.size() == whole.data())
        last = {last.data(), last.size() + whole.size()};
      else
        out.forDecoder.push_back(whole);
    }
    p += whole.size();
    if (type == "IEND") {
      out.ended = true;
      return out;
    }
  }
  out.forDecoder.push_back(file.subspan(p));
  return out;
}

// libspng reads the pieces through its stream interface.
struct Pieces {
  std::span<const std::span<const std::uint8_t>> pieces;
  std::size_t piece = 0, offset = 0;
};

int ReadPieces(spng_ctx*, void* user, void* dest, std::size_t length) {
  auto& in = *static_cast<Pieces*>(user);
  auto* to = static_cast<std::uint8_t*>(dest);
  while (length > 0) {
    if (in.piece == in.pieces.size()) return SPNG_IO_EOF;
    const std::span<const std::uint8_t> piece = in.pieces[in.piece];
    const std::size_t n = std::min(length, piece.size() - in.offset);
    std::memcpy(to, piece.data() + in.offset, n);
    to += n, length -= n, in.offset += n;
    if (in.offset == piece.size()) ++in.piece, in.offset = 0;
  }
  return 0;
}

// One line for each cause, however often it comes.
void Warn(std::vector<std::string>* warnings, std::string text) {
  if (warnings != nullptr && std::find(warnings->begin(), warnings->end(), text) == warnings->end())
    warnings->push_back(std::move(text));
}

std::string Megabytes(std::size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Inflates a zlib stream, charging what it gives against budget; false when
// the stream is broken or the budget runs out.
enum class Inflated { Ok, Broken, OverBudget };

Inflated Inflate(std::span<const std::uint8_t> in, std::size_t& budget, std::string& out) {
  z_stream z = {};
  if (inflateInit(&z) != Z_OK) return Inflated::Broken;
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  out.clear();
  int e = Z_OK;
  char buffer[16384];
  while (e == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    e = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = sizeof buffer - z.avail_out;
    if (made > budget) {
      budget = 0;
      e = Z_MEM_ERROR;
      break;
    }
    budget -= made;
    out.append(buffer, made);
    if (e == Z_BUF_ERROR && z.avail_in == 0) break;  // the stream stops short
  }
  inflateEnd(&z);
  if (e == Z_STREAM_END) return Inflated::Ok;
  return e == Z_MEM_ERROR ? Inflated::OverBudget : Inflated::Broken;
}

// A keyword as PNG allows it: 1 to 79 printable Latin-1 characters.
bool IsKeyword(std::string_view k) {
  if (k.empty() || k.size() > 79) return false;
  for (unsigned char c : k)
    if (c < 0x20 || (c > 0x7E && c < 0xA1)) return false;
  return true;
}

// What a text chunk holds: its keyword and its text, the text UTF-8 for iTXt
// and Latin-1 for the others; false when it cannot be read.
bool ReadText(const Chunk& c, std::size_t& budget, std::string& keyword, std::string& text,
              std::vector<std::string>* warnings) {
  const std::string_view data(reinterpret_cast<const char*>(c.data.data()), c.data.size());
  const std::size_t end = data.find('\0');
  keyword = data.substr(0, end);
  if (end == data.npos || !IsKeyword(keyword)) {
    Warn(warnings, "a text chunk without a valid keyword, left out");
    return false;
  }
  std::string_view rest = data.substr(end + 1);
  bool compressed = c.type == "zTXt";
  if (c.type == "iTXt") {
    // Compression flag and method, then the language and the translated
    // keyword, each ended by a zero.
    const std::size_t language = rest.size() < 2 ? rest.npos : rest.find('\0', 2);
    const std::size_t translated =
        language == rest.npos ? rest.npos : rest.find('\0', language + 1);
    if (translated == rest.npos || static_cast<unsigned char>(rest[0]) > 1 || rest[1] != 0) {
      Warn(warnings, "a malformed text chunk, left out");
      return false;
    }
    compressed = rest[0] == 1;
    rest = rest.substr(translated + 1);
  } else if (compressed) {
    if (rest.empty() || rest[0] != 0) {
      Warn(warnings, "a malformed text chunk, left out");
      return false;
    }
    rest = rest.substr(1);
  }
  if (!compressed) {
    text = rest;
    return true;
  }
  switch (
      Inflate({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()}, budget, text)) {
    case Inflated::Ok:
      return true;
    case Inflated::Broken:
      Warn(warnings, "a compressed text chunk that does not inflate, left out");
      return false;
    case Inflated::OverBudget:
      Warn(warnings, "text and profiles that inflate past " + Megabytes(kMaxInflated) +
                         " in all: the rest left out");
      return false;
  }
  return false;
}

void ReadIccProfile(const Chunk& c, std::size_t& budget, ImageMetadata& m,
                    std::vector<std::string>* warnings) {
  // A name of 1 to 79 characters, its zero, the compression method, the
  // profile.
  const auto* data = reinterpret_cast<const char*>(c.data.data());
  const std::size_t name = std::string_view(data, c.data.size()).find('\0');
  if (name == std::string_view::npos || name == 0 || name > 79 || c.data.size() < name + 2 ||
      c.data[name + 1] != 0) {
    Warn(warnings, "a malformed ICC profile chunk, left out");
    return;
  }
  std::string profile;
  switch (Inflate(c.data.subspan(name + 2), budget, profile)) {
    case Inflated::Ok:
      m.iccProfile.assign(profile.begin(), profile.end());
      return;
    case Inflated::Broken:
      Warn(warnings, "an ICC profile that does not inflate, left out");
      return;
    case Inflated::OverBudget:
      Warn(warnings, "text and profiles that inflate past " + Megabytes(kMaxInflated) +
                         " in all: the rest left out");
      return;
  }
}

// Everything but the pixels, from the chunks before the image only or from
// all of them; warnings (when given) tell what was left out.
void ReadMetadata(const Chunks& file, bool beforeImageOnly, ImageMetadata& metadata,
                  std::vector<std::string>* warnings) {
  std::size_t budget = kMaxInflated, texts = 0;
  bool exif = false, phys = false;
  std::vector<const Chunk*> textChunks;
  for (const Chunk& c : file.chunks) {
    if (beforeImageOnly && !c.beforeImage) break;
    if (c.type == "acTL") continue;
    if (IsText(c.type) && ++texts > kMaxTextChunks) {
      Warn(warnings, "more than " + std::to_string(kMaxTextChunks) + " text chunks: the first " +
                         std::to_string(kMaxTextChunks) + " kept");
      continue;
    }
    const std::span<const std::uint8_t> typeAndData = c.whole.subspan(4, c.whole.size() - 8);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size())));
    if (crc != LoadBe32(c.whole.data() + c.whole.size() - 4)) {
      Warn(warnings,
           "a damaged " + std::string(c.type) + " chunk (its checksum is wrong), left out");
      continue;
    }
    if (c.type == "iCCP") {
      if (metadata.iccProfile.empty()) ReadIccProfile(c, budget, metadata, warnings);
    } else if (c.type == "eXIf") {
      if (!exif && LooksLikeExif(c.data)) metadata.exif.assign(c.data.begin(), c.data.end());
      exif = exif || LooksLikeExif(c.data);
    } else if (c.type == "pHYs") {
      if (!phys && c.data.size() == 9 && c.data[8] == 1) {
        metadata.xPixelsPerMetre = LoadBe32(c.data.data());
        metadata.yPixelsPerMetre = LoadBe32(c.data.data() + 4);
      }
      phys = true;
    } else {
      textChunks.push_back(&c);
    }
  }
  if (!beforeImageOnly && !file.ended)
    Warn(warnings, "the file ends early: whatever followed the pixels left out");
  // Text after the profiles: a raw profile in text fills in only what the
  // chunks for it left empty.
  std::string keyword, text;
  for (const Chunk* c : textChunks) {
    if (!ReadText(*c, budget, keyword, text, warnings)) continue;
    if (TakeRawProfile(keyword, text, metadata)) continue;
    if (c->type == "iTXt" && keyword == kXmpKeyword)
      metadata.xmp = text;
    else if (c->type == "iTXt")
      metadata.text.emplace_back(keyword, text);
    else
      metadata.text.emplace_back(keyword, Latin1ToUtf8(text));
  }
}

// What the file holds that the picture we write does not.
void WarnOfPicture(const Chunks& file, const spng_ihdr& ihdr, bool animated, bool deep,
                   std::vector<std::string>& warnings) {
  for (const Chunk& c : file.chunks) {
    if (animated) break;  // its frames are read
    if (!c.beforeImage) break;
    if (c.type == "acTL" && c.data.size() == 8) {
      const std::uint32_t frames = LoadBe32(c.data.data());
      if (frames > 1)
        warnings.push_back("only the first of " + std::to_string(frames) + " frames is written");
      break;
    }
  }
  if (ihdr.bit_depth == 16 && !deep) warnings.emplace_back(kSixteenBitsNarrowed);
}

// libspng's reason for refusing a file, in our words.
std::string PngFailure(int code) {
  switch (code) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
      return "truncated PNG file";
    case SPNG_ESIGNATURE:
      return "not a PNG file: its signature is wrong";
    case SPNG_ECHUNK_CRC:
      return "corrupt PNG file: a chunk's checksum is wrong";
    case SPNG_EIDAT_TOO_SHORT:
      return "corrupt PNG file: the image data ends before the last row";
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
      return "corrupt PNG file: the image data does not inflate";
    case SPNG_EFILTER:
      return "corrupt PNG file: a row with an unknown filter";
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
      return "PNG file with a critical chunk of a kind unknown here";
    case SPNG_ECHUNK_LIMITS:
      return "PNG file with a chunk over " + Megabytes(kMaxChunkBytes);
    case SPNG_EMEM:
      return "out of memory decoding PNG";
    default:
      return std::string("invalid PNG file: ") + spng_strerror(code);
  }
}

// How the file's rows become the picture's, as libspng's format for them
// with its tRNS applied gives them; false when libspng would refuse it.
bool RowLayoutOf(spng_ctx* ctx, const spng_ihdr& ihdr, const spng_trns* trns, bool alpha, bool deep,
                 PngRowLayout& layout) {
  layout.width = ihdr.width;
  layout.colourType = ihdr.color_type;
  layout.bitDepth = ihdr.bit_depth;
  layout.alpha = alpha;
  layout.deep = deep;
  if (trns != nullptr) {
    layout.transparentColour = true;
    layout.grey = trns->gray;
    layout.red = trns->red, layout.green = trns->green, layout.blue = trns->blue;
  }
  if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) return true;
  spng_plte plte;
  if (spng_get_plte(ctx, &plte) != 0 || plte.n_entries > 256) return false;
  for (std::uint32_t i = 0; i < 256; ++i) {
    const bool listed = i < plte.n_entries;
    layout.palette[i] = {
        listed ? plte.entries[i].red : std::uint8_t{0},
        listed ? plte.entries[i].green : std::uint8_t{0},
        listed ? plte.entries[i].blue : std::uint8_t{0},
        trns != nullptr && i < trns->n_type3_entries ? trns->type3_alpha[i] : std::uint8_t{255}};
  }
  return true;
}

// A non-interlaced file's rows, inflated and undone here (png_inflate.cpp)
// rather than by libspng, for speed, into the same pixels; told to progress
// when given. Returns 0 or libspng's code for the fault.
int DecodeRows(const Chunks& chunks, const PngRowLayout& layout, Raster& raster,
               DecodeProgress* progress) {
  const std::size_t rowBytes = PngStoredRowBytes(layout);
  if (rowBytes == 0) return SPNG_EOVERFLOW;
  const std::int32_t rowsPerReport = progress != nullptr ? progress->rowsAtOnce : 1;
  auto told = [&](std::int32_t y) {
    if (progress != nullptr && ((y + 1) % rowsPerReport == 0 || y + 1 == raster.height))
      progress->rows(y + 1);
  };
  PngRowSink sink;
  if (progress != nullptr) sink.passed = progress->passed;
  // Two rows of the file's own: the one undone and the one above it. The
  // picture's rows once told are the caller's to change.
  std::vector<std::uint8_t> rows(2 * rowBytes);
  auto own = [&](std::int32_t y) { return rows.data() + (y & 1) * rowBytes; };
  if (PngRowsAsStored(layout)) {
    sink.target = [&](std::int32_t y) { return raster.row(y); };
    sink.done = [&](std::int32_t y) -> const std::uint8_t* {
      if (progress == nullptr || (y + 1) % rowsPerReport != 0) {
        told(y);
        return raster.row(y);
      }
      std::memcpy(own(y), raster.row(y), rowBytes);
      told(y);
      return own(y);
    };
  } else {
    sink.target = own;
    sink.done = [&](std::int32_t y) -> const std::uint8_t* {
      ConvertPngRow(layout, own(y), raster.row(y));
      told(y);
      return own(y);
    };
  }
  return InflatePngRows(chunks.forDecoder, rowBytes, PngFilterBytesPerPixel(layout),
                        static_cast<std::uint32_t>(raster.height), sink);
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

// The still picture, with the file's metadata.
bool DecodeStillPng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                    std::string& error, DecodeProgress* progress, bool animated) {
  const Chunks chunks = WalkChunks(file, progress);
  Pieces pieces{chunks.forDecoder};
  Context ctx(spng_ctx_new(0));
  if (!ctx) return Fail(error, "cannot decode PNG", SPNG_EMEM);
  spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkBytes);
  spng_set_png_stream(ctx.get(), ReadPieces, &pieces);
  // The first failure is the cause: libspng answers every later call with
  // its state.
  auto fail = [&](int e) {
    error = PngFailure(e);
    return false;
  };

  spng_ihdr ihdr;
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return fail(e);
  if (!WithinPixelLimit(ihdr.width, ihdr.height,
                        PixelsAllowed(maxPixels, progress, ihdr.interlace_method == 0), error))
    return false;

  spng_trns trns;
  const int trnsRead = spng_get_trns(ctx.get(), &trns);
  if (trnsRead != 0 && trnsRead != SPNG_ECHUNKAVAIL) return fail(trnsRead);
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || trnsRead == 0;
  // 8-bit RGB and RGBA files hold what we hold: their rows are the picture's
  // as they are, and libspng's own format for them skips its conversion of
  // every row (a third of its decode time), with every check the same.
  const bool asStored =
      ihdr.bit_depth == 8 && (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                              (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && !alpha));
  // 16-bit samples kept come as libspng's RGBA16, in the machine's byte
  // order, the alpha dropped again where the file has none.
  const bool deep =
      ihdr.bit_depth == 16 && !animated && progress != nullptr && progress->sixteenBits;
  const int format = deep       ? SPNG_FMT_RGBA16
                     : asStored ? SPNG_FMT_PNG
                     : alpha    ? SPNG_FMT_RGBA8
                                : SPNG_FMT_RGB8;
  std::size_t size;
  if (int e = spng_decoded_image_size(ctx.get(), format, &size)) return fail(e);

  Raster& raster = out.raster;
  raster.width = static_cast<std::int32_t>(ihdr.width);
  raster.height = static_cast<std::int32_t>(ihdr.height);
  raster.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  raster.depth = deep ? 16 : 8;
  out.grey = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
             ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  if ((deep && !alpha ? size / 4 * 3 : size) !=
      static_cast<std::size_t>(raster.stride() * raster.height))
    return fail(SPNG_EOVERFLOW);
  // The metadata is ours to read (see ForDecoder), from the whole file at
  // once: the same, with the same warnings, however the pixels are read.
  ReadMetadata(chunks, false, out.metadata, &out.warnings);
  WarnOfPicture(chunks, ihdr, animated, deep, out.warnings);
  // The walk touched every chunk's header; the pixels' are read again as
  // they come.
  TellPassed(progress, file);
  if (ihdr.interlace_method == 0) {
    PngRowLayout layout;
    if (!RowLayoutOf(ctx.get(), ihdr, trnsRead == 0 ? &trns : nullptr, alpha, deep, layout))
      return fail(SPNG_EINTERNAL);
    if (progress != nullptr) {
      progress->after = std::move(out.metadata);
      out.metadata = {};
      ReadMetadata(chunks, true, out.metadata, nullptr);
      progress->metadataAfterPixels = !(progress->after == out.metadata);
      if (!StartRows(*progress, error)) return false;
    }
    AllocateRows(raster);
    if (int e = DecodeRows(chunks, layout, raster, progress)) return fail(e);
    return true;
  }
  // Interlaced rows come in passes, final only at the end: libspng's, whole,
  // told of the metadata alone.
  if (!TellMetadata(progress, out.metadata, error)) return false;
  raster.pixels.assign(size, 0);
  if (int e = spng_decode_image(ctx.get(), raster.pixels.data(), size, format, SPNG_DECODE_TRNS))
    return fail(e);
  if (deep && !alpha) {
    std::uint8_t* p = raster.pixels.data();
    for (std::size_t from = 0, to = 0; from < size; from += 8, to += 6)
      std::memmove(p + to, p + from, 6);
    raster.pixels.resize(size / 4 * 3);
  }
  return true;
}

}  // namespace

bool DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, DecodeProgress* progress) {
  // An animation is held whole: its rows are not told as they come.
  if (!IsApng(file)) return DecodeStillPng(file, maxPixels, out, error, progress, false);
  return ApngWithinLimit(file, maxPixels, error) &&
         DecodeStillPng(file, maxPixels, out, error, nullptr, true) &&
         DecodeApngFrames(file, maxPixels, out, error);
}

namespace {

PngRows RowsOf(const ImageFile& image, const EncodeOptions& options) {
  const Raster& r = image.raster;
  return {r.pixels.data(), r.width,    r.height,        r.stride(), r.layout,         image.grey,
          options.rows,    r.rowsHeld, options.palette, r.depth,    options.executor, options.sink};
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
  ihdr.bit_depth = static_cast<std::uint8_t>(rows.depth);
  ihdr.color_type = static_cast<std::uint8_t>(PngColourType(rows));
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return Fail(error, "cannot encode PNG", e);
  if (PngIndexed(rows)) {
    spng_plte plte = {};
    plte.n_entries = static_cast<std::uint32_t>(std::min<std::size_t>(rows.palette.size(), 256));
    for (std::uint32_t i = 0; i < plte.n_entries; ++i)
      plte.entries[i] = {rows.palette[i][0], rows.palette[i][1], rows.palette[i][2], 255};
    if (int e = spng_set_plte(ctx.get(), &plte)) return Fail(error, "cannot encode PNG", e);
  }
  const std::vector<std::uint8_t> profile = ProfileForPixels(image.metadata.iccProfile, image.grey);
  MetadataChunks chunks;
  if (int e = SetMetadata(ctx.get(), image.metadata, profile, chunks))
    return Fail(error, "cannot write the metadata into PNG", e);
  if (int e = spng_encode_chunks(ctx.get())) return Fail(error, "cannot encode PNG", e);
  if (!image.animation.frames.empty()) {
    PngRows whole = rows;
    whole.sink = nullptr;  // frames come in chunks of their own
    if (!AppendApngFrames(image, whole, options.pngCompression, options.threads, out, error))
      return false;
  } else if (imageData != nullptr)
    out.insert(out.end(), imageData->begin(), imageData->end());
  else if (!AppendPngImageData(rows, options.pngCompression, options.threads, 0, out, error))
    return false;
  AppendPngChunk("IEND", nullptr, 0, out);
  return true;
}

namespace {
constexpr std::string_view kPngExtensions[] = {"png"};
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}  // namespace

extern const Codec kPngCodec = {
    .format = FileFormat::Png,
    .name = "png",
    .label = "PNG",
    .extensions = kPngExtensions,
    .sniff =
        [](std::span<const std::uint8_t> head) {
          return head.size() >= sizeof kPngSignature &&
                 std::equal(kPngSignature, kPngSignature + sizeof kPngSignature, head.begin());
        },
    // IHDR comes first: its width and height follow the signature and the
    // chunk's length and type.
    .headerPixels = [](std::span<const std::uint8_t> head) -> std::uint64_t {
      if (head.size() < 24) return 0;
      auto at = [&](std::size_t i) { return std::uint64_t{LoadBe32(&head[i])}; };
      return at(16) * at(20);
    },
    .decode = [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                 std::string& error, DecodeProgress* progress,
                 int) { return DecodePng(file, maxPixels, out, error, progress); },
    .encode = [](const ImageFile& image, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out,
                 std::string& error) { return EncodePng(image, options, out, error); },
    .streamsRows = true,
    .alpha = true,
    .grey = true,
    .holds = {.icc = true,
              .exif = true,
              .xmp = true,
              .resolution = true,
              .text = true,
              .comments = true},
    .maxSide = INT32_MAX,
    // The options' palette, if the picture takes it, makes the rows a byte
    // a pixel.
    .rowsInFlight =
        [](const ImageFile& image, const EncodeOptions& options) {
          return PngRowsInFlight(RowsOf(image, options), options.threads);
        },
    .framesHeld = ApngFrameCount,
    .frames = true,
    .pages = false,
    .sixteenBits = true,
    .palette = [](const EncodeOptions& options) { return options.pngPalette; },
    .passesInput = true,
};

}  // namespace monocolor
