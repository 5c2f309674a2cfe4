// EXIF orientation, pixel dimensions and thumbnail through libexif, and the
// pixel turns the orientation asks for.
#include <monocolor/imageio/jpeg.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bytes.h"
#include "exif_block.h"

namespace monocolor {

// libexif reads the block as a JPEG APP1 holds it.
ExifPtr LoadExif(std::span<const std::uint8_t> exif) {
  if (exif.empty() || exif.size() > UINT32_MAX - sizeof kExifHeader) return nullptr;
  std::vector<std::uint8_t> block(std::begin(kExifHeader), std::end(kExifHeader));
  block.insert(block.end(), exif.begin(), exif.end());
  ExifPtr data(exif_data_new());
  if (!data) return nullptr;
  // None of the clean-ups libexif's options (bits 0 to 2) ask for, but maker
  // notes left untouched.
  for (unsigned option = 1; option <= 4; option <<= 1)
    exif_data_unset_option(data.get(), static_cast<ExifDataOption>(option));
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
  return data;
}

bool SaveExif(ExifData* data, std::vector<std::uint8_t>& exif) {
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  const bool ok = saved != nullptr && size > sizeof kExifHeader &&
                  std::memcmp(saved, kExifHeader, sizeof kExifHeader) == 0;
  if (ok) exif.assign(saved + sizeof kExifHeader, saved + size);
  std::free(saved);
  return ok;
}

unsigned char* AddExifEntry(ExifContent* content, ExifMem* mem, ExifTag tag, ExifFormat format,
                            std::size_t count) {
  const std::size_t size = count * exif_format_get_size(format);
  if (count == 0 || size == 0 || size > (1u << 24)) return nullptr;
  ExifEntry* e = exif_entry_new_mem(mem);
  if (e == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
  if (bytes != nullptr) {
    e->tag = tag;
    e->format = format;
    e->components = count;
    e->size = static_cast<unsigned int>(size);
    e->data = bytes;
    exif_content_add_entry(content, e);
  }
  exif_entry_unref(e);
  return bytes;
}

namespace {

// The picture's own orientation, in IFD0 (IFD1's is the thumbnail's).
ExifEntry* OrientationEntry(ExifData* data) {
  ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (e == nullptr || e->format != EXIF_FORMAT_SHORT || e->components < 1 || e->size < 2)
    return nullptr;
  return e;
}

// libexif reads no further than a JPEG segment holds, and would write a
// larger block (a PNG's, a WebP's, a camera's maker note) again without what
// lies past that. There the few values changed are changed where they are,
// every other byte left as it was.
class BlockInPlace {
 public:
  explicit BlockInPlace(std::vector<std::uint8_t>& exif) : b_(exif) {
    little_ = b_.size() >= 8 && b_[0] == 'I' && b_[1] == 'I';
    ok_ = b_.size() >= 8 && (little_ || (b_[0] == 'M' && b_[1] == 'M')) && U16(2) == 42;
  }
  static bool Needed(const std::vector<std::uint8_t>& exif) { return exif.size() > kJpegExifBytes; }
  bool ok() const { return ok_; }
  std::uint32_t Ifd0() const { return U32(4); }
  // The directory after the one at dir (IFD1 after IFD0); 0 when none.
  std::uint32_t NextIfd(std::uint32_t dir) const {
    const std::uint32_t n = Count(dir);
    return n == 0 ? 0 : U32(dir + 2 + 12 * std::size_t{n});
  }
  // The offset of tag's 12-byte entry in the directory at dir; 0 when none.
  std::size_t Entry(std::uint32_t dir, std::uint16_t tag) const {
    for (std::uint32_t i = 0, n = Count(dir); i < n; ++i) {
      const std::size_t at = dir + 2 + 12 * std::size_t{i};
      if (U16(at) == tag) return at;
    }
    return 0;
  }
  // A SHORT, LONG or SLONG entry's one value (the counts of pixels); false
  // when entry is none, or the value does not fit its type.
  bool SetCount(std::size_t entry, std::uint32_t value) {
    if (entry == 0 || U32(entry + 4) != 1) return false;
    const std::uint16_t type = U16(entry + 2);
    if (type == EXIF_FORMAT_SHORT && value <= 0xFFFF) return Put16(entry + 8, value), true;
    if (type == EXIF_FORMAT_LONG || (type == EXIF_FORMAT_SLONG && value <= INT32_MAX))
      return Put32(entry + 8, value), true;
    return false;
  }
  std::uint32_t Value32(std::size_t entry) const { return entry == 0 ? 0 : U32(entry + 8); }
  // Ends the chain of directories after dir, and zeroes the bytes of the
  // thumbnail it led to, which no reader reaches then.
  void DropAfter(std::uint32_t dir) {
    const std::uint32_t ifd1 = NextIfd(dir);
    if (ifd1 == 0) return;
    const std::uint32_t from = Value32(Entry(ifd1, EXIF_TAG_JPEG_INTERCHANGE_FORMAT));
    const std::uint32_t length = Value32(Entry(ifd1, EXIF_TAG_JPEG_INTERCHANGE_FORMAT_LENGTH));
    if (from != 0 && from <= b_.size() && length <= b_.size() - from)
      std::fill_n(b_.begin() + from, length, 0);
    Put32(dir + 2 + 12 * std::size_t{Count(dir)}, 0);
  }

 private:
  std::uint32_t Count(std::uint32_t dir) const {
    if (dir < 8 || std::uint64_t{dir} + 2 > b_.size()) return 0;
    const std::uint32_t n = U16(dir);
    return std::uint64_t{dir} + 2 + 12 * std::uint64_t{n} + 4 <= b_.size() ? n : 0;
  }
  std::uint16_t U16(std::size_t at) const {
    return little_ ? LoadLe16(&b_[at]) : LoadBe16(&b_[at]);
  }
  std::uint32_t U32(std::size_t at) const {
    return little_ ? LoadLe32(&b_[at]) : LoadBe32(&b_[at]);
  }
  void Put16(std::size_t at, std::uint32_t v) {
    const auto hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    b_[at] = little_ ? lo : hi;
    b_[at + 1] = little_ ? hi : lo;
  }
  void Put32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      b_[at + (little_ ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::vector<std::uint8_t>& b_;
  bool little_ = false, ok_ = false;
};

}  // namespace

namespace {

// Where the value of the XMP property name begins, from at on: after
// name="  (an attribute) or after <name> (an element); npos when there is
// no more.
std::size_t XmpValueAt(const std::string& xmp, std::string_view name, std::size_t& at) {
  for (; (at = xmp.find(name, at)) != std::string::npos; ++at) {
    // "tiff:ImageWidth" is not "tiff:ImageWidthFoo", nor "xtiff:ImageWidth".
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(xmp[at - 1])) || xmp[at - 1] == ':'))
      continue;
    std::size_t p = at + name.size();
    auto skipSpaces = [&] {
      while (p < xmp.size() &&
             (xmp[p] == ' ' || xmp[p] == '\t' || xmp[p] == '\n' || xmp[p] == '\r'))
        ++p;
    };
    skipSpaces();
    if (p >= xmp.size()) return std::string::npos;
    if (xmp[p] == '=') {
      ++p;
      skipSpaces();
      if (p < xmp.size() && (xmp[p] == '"' || xmp[p] == '\'')) return p + 1;
    } else if (xmp[p] == '>' && at > 0 && xmp[at - 1] == '<') {
      ++p;
      skipSpaces();
      return p;
    }
  }
  return std::string::npos;
}

// Sets every whole-number value of the XMP property name to value.
void SetXmpNumber(std::string& xmp, std::string_view name, std::uint32_t value) {
  const std::string text = std::to_string(value);
  for (std::size_t at = 0, p; (p = XmpValueAt(xmp, name, at)) != std::string::npos; ++at) {
    std::size_t end = p;
    while (end < xmp.size() && std::isdigit(static_cast<unsigned char>(xmp[end]))) ++end;
    if (end > p) xmp.replace(p, end - p, text);
  }
}

}  // namespace

// XMP repeats the orientation as tiff:Orientation, an attribute or an
// element; a reader may take either, so both say 1 after turning.
void SetXmpOrientationToOne(std::string& xmp) {
  constexpr std::string_view kName = "tiff:Orientation";
  for (std::size_t at = 0, p; (p = XmpValueAt(xmp, kName, at)) != std::string::npos; ++at)
    if (p + 1 < xmp.size() && xmp[p] >= '1' && xmp[p] <= '8' && !std::isdigit(xmp[p + 1]))
      xmp[p] = '1';
}

int ExifOrientation(std::span<const std::uint8_t> exif) {
  const ExifPtr data = LoadExif(exif);
  if (!data) return 1;
  const ExifEntry* e = OrientationEntry(data.get());
  if (e == nullptr) return 1;
  const int orientation = exif_get_short(e->data, exif_data_get_byte_order(data.get()));
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool ExifResolution(std::span<const std::uint8_t> exif, double& xPerMetre, double& yPerMetre) {
  const ExifPtr data = LoadExif(exif);
  if (!data) return false;
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  auto rational = [&](ExifTag tag) {
    const ExifEntry* e = exif_content_get_entry(ifd0, tag);
    if (e == nullptr || e->format != EXIF_FORMAT_RATIONAL || e->components < 1 || e->size < 8)
      return 0.0;
    const ExifRational r = exif_get_rational(e->data, order);
    return r.denominator == 0 ? 0.0 : static_cast<double>(r.numerator) / r.denominator;
  };
  int unit = 2;  // inches unless it says otherwise
  if (const ExifEntry* e = exif_content_get_entry(ifd0, EXIF_TAG_RESOLUTION_UNIT);
      e != nullptr && e->format == EXIF_FORMAT_SHORT && e->size >= 2)
    unit = exif_get_short(e->data, order);
  const double x = rational(EXIF_TAG_X_RESOLUTION), y = rational(EXIF_TAG_Y_RESOLUTION);
  if ((unit != 2 && unit != 3) || !(x > 0 && y > 0)) return false;
  const double perMetre = unit == 2 ? 1 / kMetresPerInch : 100;
  xPerMetre = x * perMetre;
  yPerMetre = y * perMetre;
  return true;
}

bool SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
  if (BlockInPlace::Needed(exif)) {
    BlockInPlace block(exif);
    return block.ok() && block.SetCount(block.Entry(block.Ifd0(), EXIF_TAG_ORIENTATION),
                                        static_cast<std::uint32_t>(orientation));
  }
  const ExifPtr data = LoadExif(exif);
  if (!data) return false;
  ExifEntry* e = OrientationEntry(data.get());
  if (e == nullptr) return false;
  exif_set_short(e->data, exif_data_get_byte_order(data.get()),
                 static_cast<ExifShort>(orientation));
  return SaveExif(data.get(), exif);
}

namespace {

// Sets an entry that holds a count of pixels (a SHORT, LONG or SLONG), a
// SHORT made a LONG when the count does not fit; false when the directory has no such entry.
bool SetPixelCount(ExifContent* ifd, ExifTag tag, std::uint32_t count, ExifByteOrder order) {
  ExifEntry* e = exif_content_get_entry(ifd, tag);
  if (e == nullptr || e->components != 1) return false;
  if (e->format == EXIF_FORMAT_LONG && e->size >= 4) {
    exif_set_long(e->data, order, count);
    return true;
  }
  // Some cameras and editors store the counts signed.
  if (e->format == EXIF_FORMAT_SLONG && e->size >= 4 && count <= INT32_MAX) {
    exif_set_slong(e->data, order, static_cast<ExifSLong>(count));
    return true;
  }
  if (e->format != EXIF_FORMAT_SHORT || e->size < 2) return false;
  if (count <= 0xFFFF) {
    exif_set_short(e->data, order, static_cast<ExifShort>(count));
    return true;
  }
  // The entries of a block libexif loaded live in its default allocator's
  // memory, as this does.
  ExifMem* mem = exif_mem_new_default();
  auto* wide = static_cast<unsigned char*>(exif_mem_alloc(mem, 4));
  if (wide != nullptr) {
    exif_mem_free(mem, e->data);
    e->data = wide;
    e->size = 4;
    e->format = EXIF_FORMAT_LONG;
    exif_set_long(e->data, order, count);
  }
  exif_mem_unref(mem);
  return wide != nullptr;
}

// The thumbnail's own directory and image data go; IFD0 then ends the block.
void DropThumbnail(ExifData* data) {
  ExifContent* ifd1 = data->ifd[EXIF_IFD_1];
  while (ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[ifd1->count - 1]);
  ExifMem* mem = exif_mem_new_default();
  exif_mem_free(mem, data->data);
  exif_mem_unref(mem);
  data->data = nullptr;
  data->size = 0;
}

// Every pixel grey, so that the thumbnail is written as one channel.
bool AllGrey(const Raster& raster) {
  const std::size_t bytes = BytesPerPixel(raster.layout);
  for (std::size_t i = 0; i + 2 < raster.pixels.size(); i += bytes)
    if (raster.pixels[i] != raster.pixels[i + 1] || raster.pixels[i + 1] != raster.pixels[i + 2])
      return false;
  return true;
}

// A thumbnail is a small picture: a JPEG larger than these is not one to
// decode, or to keep.
constexpr std::size_t kMaxThumbnailBytes = 64 * 1024;
constexpr std::uint64_t kMaxThumbnailPixels = 1 << 20;
constexpr int kThumbnailQuality = 85;

// A thumbnail made again, and its size in pixels.
struct Thumbnail {
  std::vector<std::uint8_t> jpeg;
  std::int32_t width = 0, height = 0;
};

// The thumbnail as the picture is made: turned, recoloured and encoded
// again; false when it cannot be.
bool Redone(std::span<const std::uint8_t> jpeg, int orientation,
            const std::function<bool(Raster&)>& recolour, Thumbnail& out) {
  if (jpeg.empty() || jpeg.size() > kMaxThumbnailBytes) return false;
  ImageFile thumbnail;
  std::string error;
  if (!DecodeJpeg(jpeg, kMaxThumbnailPixels, thumbnail, error)) return false;
  ImageFile redone;
  redone.format = FileFormat::Jpeg;
  redone.raster = Oriented(thumbnail.raster, orientation);
  if (!recolour(redone.raster)) return false;
  redone.grey = AllGrey(redone.raster);
  out.width = redone.raster.width;
  out.height = redone.raster.height;
  EncodeOptions options;
  options.jpegQuality = kThumbnailQuality;
  return EncodeJpeg(redone, options, out.jpeg, error) && out.jpeg.size() <= kMaxThumbnailBytes;
}

// Puts the thumbnail in place of the old one, with what IFD1 says of it to
// match; false when there is no memory for it.
bool ReplaceThumbnail(ExifData* data, const Thumbnail& thumbnail, bool turned) {
  const std::vector<std::uint8_t>& jpeg = thumbnail.jpeg;
  ExifMem* mem = exif_mem_new_default();
  auto* copy = static_cast<unsigned char*>(exif_mem_alloc(mem, jpeg.size()));
  if (copy != nullptr) {
    std::memcpy(copy, jpeg.data(), jpeg.size());
    exif_mem_free(mem, data->data);
    data->data = copy;
    data->size = static_cast<unsigned int>(jpeg.size());
  }
  exif_mem_unref(mem);
  if (copy == nullptr) return false;
  const ExifByteOrder order = exif_data_get_byte_order(data);
  ExifContent* ifd1 = data->ifd[EXIF_IFD_1];
  SetPixelCount(ifd1, EXIF_TAG_IMAGE_WIDTH, static_cast<std::uint32_t>(thumbnail.width), order);
  SetPixelCount(ifd1, EXIF_TAG_IMAGE_LENGTH, static_cast<std::uint32_t>(thumbnail.height), order);
  // Turned, it is to be shown as stored.
  if (ExifEntry* e = exif_content_get_entry(ifd1, EXIF_TAG_ORIENTATION);
      turned && e != nullptr && e->format == EXIF_FORMAT_SHORT && e->size >= 2)
    exif_set_short(e->data, order, 1);
  return true;
}

}  // namespace

void RedoExifThumbnail(std::vector<std::uint8_t>& exif, int orientation,
                       const std::function<bool(Raster&)>& recolour) {
  // Too large for libexif to write again: the thumbnail goes, not to be
  // shown un-recoloured.
  if (BlockInPlace::Needed(exif)) {
    if (BlockInPlace block(exif); block.ok()) block.DropAfter(block.Ifd0());
    return;
  }
  const ExifPtr data = LoadExif(exif);
  if (!data || (data->size == 0 && data->ifd[EXIF_IFD_1]->count == 0)) return;
  // A block one APP1 held before is one still after.
  const std::size_t most = exif.size() <= kJpegExifBytes ? kJpegExifBytes : SIZE_MAX;
  Thumbnail thumbnail;
  if (Redone({data->data, data->size}, orientation, recolour, thumbnail) &&
      ReplaceThumbnail(data.get(), thumbnail, orientation >= 2 && orientation <= 8)) {
    std::vector<std::uint8_t> saved;
    if (SaveExif(data.get(), saved) && saved.size() <= most) {
      exif = std::move(saved);
      return;
    }
  }
  DropThumbnail(data.get());
  SaveExif(data.get(), exif);
}

void SetExifPixelDimensions(std::vector<std::uint8_t>& exif, std::int32_t width,
                            std::int32_t height) {
  if (BlockInPlace::Needed(exif)) {
    BlockInPlace block(exif);
    const std::uint32_t ifd =
        block.ok() ? block.Value32(block.Entry(block.Ifd0(), EXIF_TAG_EXIF_IFD_POINTER)) : 0;
    if (ifd == 0) return;
    block.SetCount(block.Entry(ifd, EXIF_TAG_PIXEL_X_DIMENSION),
                   static_cast<std::uint32_t>(std::max(width, 0)));
    block.SetCount(block.Entry(ifd, EXIF_TAG_PIXEL_Y_DIMENSION),
                   static_cast<std::uint32_t>(std::max(height, 0)));
    return;
  }
  const ExifPtr data = LoadExif(exif);
  if (!data) return;
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  ExifContent* ifd = data->ifd[EXIF_IFD_EXIF];
  const bool x = SetPixelCount(ifd, EXIF_TAG_PIXEL_X_DIMENSION,
                               static_cast<std::uint32_t>(std::max(width, 0)), order);
  const bool y = SetPixelCount(ifd, EXIF_TAG_PIXEL_Y_DIMENSION,
                               static_cast<std::uint32_t>(std::max(height, 0)), order);
  if (x || y) SaveExif(data.get(), exif);
}

void SetPixelDimensions(ImageMetadata& metadata, std::int32_t width, std::int32_t height) {
  const auto w = static_cast<std::uint32_t>(std::max(width, 0));
  const auto h = static_cast<std::uint32_t>(std::max(height, 0));
  SetExifPixelDimensions(metadata.exif, width, height);
  for (const auto& [name, value] :
       {std::pair<std::string_view, std::uint32_t>{"exif:PixelXDimension", w},
        {"exif:PixelYDimension", h},
        {"tiff:ImageWidth", w},
        {"tiff:ImageLength", h}})
    SetXmpNumber(metadata.xmp, name, value);
  // Text chunks that repeat the EXIF, as some converters write them.
  for (auto& [keyword, text] : metadata.text) {
    const bool x = keyword == "exif:PixelXDimension", y = keyword == "exif:PixelYDimension";
    if ((x || y) && !text.empty() && text.find_first_not_of("0123456789 ") == std::string::npos)
      text = std::to_string(x ? w : h);
  }
}

namespace {

// Copies the pixel at from + x * dx + y * dy to each (x, y) of out, in tiles
// that keep a quarter turn's reads within the cache.
template <int kBytes>
void CopyTurned(const std::uint8_t* from, std::ptrdiff_t dx, std::ptrdiff_t dy, Raster& out) {
  constexpr std::int32_t kTile = 64;
  for (std::int32_t ty = 0; ty < out.height; ty += kTile) {
    for (std::int32_t tx = 0; tx < out.width; tx += kTile) {
      const std::int32_t yEnd = std::min(ty + kTile, out.height);
      const std::int32_t xEnd = std::min(tx + kTile, out.width);
      for (std::int32_t y = ty; y < yEnd; ++y) {
        std::uint8_t* to = out.row(y) + static_cast<std::ptrdiff_t>(tx) * kBytes;
        const std::uint8_t* p = from + tx * dx + y * dy;
        for (std::int32_t x = tx; x < xEnd; ++x, to += kBytes, p += dx) std::memcpy(to, p, kBytes);
      }
    }
  }
}

}  // namespace

Raster Oriented(const Raster& raster, int orientation) {
  if (orientation < 2 || orientation > 8) return raster;
  const bool turned = orientation >= 5;  // a quarter turn: the axes swap
  Raster out{turned ? raster.height : raster.width,
             turned ? raster.width : raster.height,
             raster.layout,
             {}};
  out.depth = raster.depth;
  out.pixels.resize(raster.pixels.size());
  if (out.pixels.empty()) return out;
  // Where the pixel shown at (0, 0) is stored, and the steps to the ones
  // shown right of it and below it.
  const std::ptrdiff_t bytes = raster.pixelBytes(), stride = raster.stride();
  const std::ptrdiff_t lastColumn = (raster.width - 1) * bytes;
  const std::ptrdiff_t lastRow = (raster.height - 1) * stride;
  struct Walk {
    std::ptrdiff_t start, dx, dy;
  };
  const Walk walks[] = {
      {lastColumn, -bytes, stride},             // 2: mirrored left to right
      {lastRow + lastColumn, -bytes, -stride},  // 3: half a turn
      {lastRow, bytes, -stride},                // 4: mirrored top to bottom
      {0, stride, bytes},                       // 5: mirrored along the diagonal
      {lastRow, -stride, bytes},                // 6: a quarter turn clockwise
      {lastRow + lastColumn, -stride, -bytes},  // 7: mirrored along the other diagonal
      {lastColumn, stride, -bytes},             // 8: a quarter turn anticlockwise
  };
  const Walk& walk = walks[orientation - 2];
  const std::uint8_t* from = raster.pixels.data() + walk.start;
  switch (bytes) {
    case 3:
      CopyTurned<3>(from, walk.dx, walk.dy, out);
      break;
    case 4:
      CopyTurned<4>(from, walk.dx, walk.dy, out);
      break;
    case 6:
      CopyTurned<6>(from, walk.dx, walk.dy, out);
      break;
    default:
      CopyTurned<8>(from, walk.dx, walk.dy, out);
  }
  return out;
}

void AutoOrient(ImageFile& image) {
  ImageMetadata& m = image.metadata;
  const int orientation = ExifOrientation(m.exif);
  if (orientation == 1) return;
  image.raster = Oriented(image.raster, orientation);
  for (Raster& frame : image.animation.frames) frame = Oriented(frame, orientation);
  if (orientation >= 5) std::swap(m.xPixelsPerMetre, m.yPixelsPerMetre);
  // A tag left at its old value would have viewers turn the picture again.
  if (!SetExifOrientation(m.exif, 1)) m.exif.clear();
  SetPixelDimensions(m, image.raster.width, image.raster.height);
  SetXmpOrientationToOne(m.xmp);
}

void StripMetadata(ImageMetadata& metadata) {
  ImageMetadata kept;
  kept.iccProfile = std::move(metadata.iccProfile);
  metadata = std::move(kept);
}

}  // namespace monocolor
