// EXIF as TIFF tags: the EXIF block made from the tags and directories
// libtiff read, and a block's directories and text tags written as the
// file's own.
#include <libexif/exif-data.h>
#include <monocolor/imageio/image_file.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tiff_private.h"

namespace monocolor::tiff_detail {

namespace {

// Text tags of a TIFF file's first directory that EXIF keeps in its IFD0,
// under the same numbers.
constexpr ttag_t kTextTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                TIFFTAG_COPYRIGHT};

// The nearest fraction to v with terms that fit, as EXIF stores rationals
// (libtiff hands them out as floating point).
template <typename Rational, typename Term>
Rational ToRational(double v) {
  const double most = static_cast<double>(std::numeric_limits<Term>::max());
  if (!std::isfinite(v) || std::abs(v) > most) return {0, 1};
  // Continued fractions: h/k converges on v.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0, x = v;
  for (int i = 0; i < 32; ++i) {
    const double a = std::floor(x);
    const double h = a * h1 + h0, k = a * k1 + k0;
    if (std::abs(h) > most || k > most) break;
    h0 = h1, h1 = h, k0 = k1, k1 = k;
    if (std::abs(v - h / k) <= std::abs(v) * 1e-7 || x == a) break;
    x = 1 / (x - a);
  }
  Rational r = {0, 1};
  if (k1 == 0) return r;
  r.numerator = static_cast<decltype(r.numerator)>(h1);
  r.denominator = static_cast<decltype(r.denominator)>(k1);
  return r;
}

// One tag of the EXIF or GPS directory libtiff has read, into content.
void CopyTag(TIFF* tif, ttag_t tag, ExifContent* content, ExifMem* mem) {
  const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
  if (f == nullptr) return;
  const int held = TIFFFieldSetGetSize(f);  // bytes per value as libtiff holds it
  std::uint32_t count = 0;
  const void* values = nullptr;
  union {
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    float f32;
    double f64;
  } one = {};
  // Tags libtiff does not know come with a count, whatever their type.
  if (TIFFFieldPassCount(f)) {
    if (TIFFFieldReadCount(f) == TIFF_VARIABLE2) {
      if (!TIFFGetField(tif, tag, &count, &values)) return;
    } else {
      std::uint16_t n = 0;
      if (!TIFFGetField(tif, tag, &n, &values)) return;
      count = n;
    }
  } else if (TIFFFieldDataType(f) == TIFF_ASCII) {
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || text == nullptr) return;
    values = text;
    count = static_cast<std::uint32_t>(std::strlen(text) + 1);
  } else if (TIFFFieldReadCount(f) == 1) {
    if (!TIFFGetField(tif, tag, &one)) return;
    values = &one;
    count = 1;
  } else if (TIFFFieldReadCount(f) > 1) {
    if (!TIFFGetField(tif, tag, &values)) return;
    count = static_cast<std::uint32_t>(TIFFFieldReadCount(f));
  }
  if (values == nullptr || count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(values);
  const auto exifTag = static_cast<ExifTag>(tag);
  constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;
  auto real = [&](std::uint32_t i) {
    if (held == 8) return reinterpret_cast<const double*>(in)[i];
    return static_cast<double>(reinterpret_cast<const float*>(in)[i]);
  };
  unsigned char* out = nullptr;
  switch (TIFFFieldDataType(f)) {
    case TIFF_ASCII:
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      if (held != 1) return;
      out = AddExifEntry(content, mem, exifTag,
                         TIFFFieldDataType(f) == TIFF_ASCII  ? EXIF_FORMAT_ASCII
                         : TIFFFieldDataType(f) == TIFF_BYTE ? EXIF_FORMAT_BYTE
                                                             : EXIF_FORMAT_UNDEFINED,
                         count);
      if (out != nullptr) std::memcpy(out, in, count);
      break;
    case TIFF_SHORT:
      if (held != 2) return;
      out = AddExifEntry(content, mem, exifTag, EXIF_FORMAT_SHORT, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_short(out + 2 * i, kOrder, reinterpret_cast<const std::uint16_t*>(in)[i]);
      break;
    case TIFF_LONG:
      if (held != 4) return;
      out = AddExifEntry(content, mem, exifTag, EXIF_FORMAT_LONG, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_long(out + 4 * i, kOrder, reinterpret_cast<const std::uint32_t*>(in)[i]);
      break;
    case TIFF_RATIONAL:
      if (held != 4 && held != 8) return;
      out = AddExifEntry(content, mem, exifTag, EXIF_FORMAT_RATIONAL, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_rational(out + 8 * i, kOrder,
                          ToRational<ExifRational, std::uint32_t>(std::max(0.0, real(i))));
      break;
    case TIFF_SRATIONAL:
      if (held != 4 && held != 8) return;
      out = AddExifEntry(content, mem, exifTag, EXIF_FORMAT_SRATIONAL, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i) {
        const ExifSRational r = ToRational<ExifSRational, std::int32_t>(real(i));
        exif_set_srational(out + 8 * i, kOrder, r);
      }
      break;
    default:
      break;  // signed bytes and shorts, floats: no EXIF tag libtiff knows has them
  }
}

// The EXIF or GPS directory the current one points at, into content; the
// current directory is the page's again afterwards.
void CopyDirectory(TIFF* tif, ttag_t pointer, ExifContent* content, ExifMem* mem) {
  toff_t offset = 0;
  if (!TIFFGetField(tif, pointer, &offset) || offset == 0) return;
  const tdir_t page = TIFFCurrentDirectory(tif);
  const std::uint64_t pageOffset = TIFFCurrentDirOffset(tif);
  const bool read = pointer == TIFFTAG_EXIFIFD ? TIFFReadEXIFDirectory(tif, offset)
                                               : TIFFReadGPSDirectory(tif, offset);
  if (read) {
    std::vector<ttag_t> tags;
    for (int i = 0, n = TIFFGetTagListCount(tif); i < n; ++i)
      tags.push_back(TIFFGetTagListEntry(tif, i));
    for (ttag_t tag : tags) CopyTag(tif, tag, content, mem);
  }
  // A later page found again by its offset, at once, where its number
  // would be counted to along the chain.
  if (page == 0)
    TIFFSetDirectory(tif, 0);
  else
    TIFFSetSubDirectory(tif, pageOffset);
}

}  // namespace

// libexif reads no TIFF directory past its first 64 KB, where libtiff and
// most writers put it; so the block is made from what libtiff read: the
// orientation and the text tags TIFF and EXIF share, and the EXIF and GPS
// directories.
std::vector<std::uint8_t> ExifOf(TIFF* tif) {
  ExifPtr data(exif_data_new());
  if (!data) return {};
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  bool any = false;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation > ORIENTATION_TOPLEFT &&
      orientation <= ORIENTATION_LEFTBOT) {
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(ifd0, e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, orientation);
    exif_entry_unref(e);
    any = true;
  }
  ExifMem* mem = exif_mem_new_default();
  for (ttag_t tag : kTextTags) {
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || text == nullptr || *text == 0) continue;
    const std::size_t size = std::strlen(text) + 1;
    ExifEntry* e = exif_entry_new_mem(mem);
    auto* bytes = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
    if (e != nullptr && bytes != nullptr) {
      std::memcpy(bytes, text, size);
      e->tag = static_cast<ExifTag>(tag);
      e->format = EXIF_FORMAT_ASCII;
      e->components = size;
      e->size = static_cast<unsigned int>(size);
      e->data = bytes;
      exif_content_add_entry(ifd0, e);
      any = true;
    } else if (bytes != nullptr) {
      exif_mem_free(mem, bytes);
    }
    if (e != nullptr) exif_entry_unref(e);
  }
  CopyDirectory(tif, TIFFTAG_EXIFIFD, data->ifd[EXIF_IFD_EXIF], mem);
  CopyDirectory(tif, TIFFTAG_GPSIFD, data->ifd[EXIF_IFD_GPS], mem);
  exif_mem_unref(mem);
  any = any || data->ifd[EXIF_IFD_EXIF]->count > 0 || data->ifd[EXIF_IFD_GPS]->count > 0;
  if (!any) return {};
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::vector<std::uint8_t> exif;
  if (saved != nullptr && size > sizeof kExifHeader)
    exif.assign(saved + sizeof kExifHeader, saved + size);
  std::free(saved);
  return LooksLikeExif(exif) ? exif : std::vector<std::uint8_t>{};
}

namespace {

// One entry of an EXIF or GPS directory as a tag of the one libtiff is
// writing, where libtiff knows the tag and the entry has the form it takes.
// False when the entry is left out.
bool SetTag(TIFF* tif, const ExifEntry* e, ExifByteOrder order) {
  const TIFFField* f = TIFFFindField(tif, e->tag, TIFF_ANY);
  if (f == nullptr || e->components == 0 || e->components > (1u << 24)) return false;
  const auto count = static_cast<std::uint32_t>(e->components);
  const int held = TIFFFieldSetGetSize(f);
  const TIFFDataType type = TIFFFieldDataType(f);
  const bool passCount = TIFFFieldPassCount(f);
  const int readCount = TIFFFieldReadCount(f);
  // Values laid out as libtiff holds them.
  std::vector<std::uint8_t> values(std::size_t{count} * std::max(held, 1));
  if (type == TIFF_ASCII && e->format == EXIF_FORMAT_ASCII) {
    const std::string text(reinterpret_cast<const char*>(e->data),
                           strnlen(reinterpret_cast<const char*>(e->data), e->size));
    return TIFFSetField(tif, e->tag, text.c_str()) != 0;
  }
  const bool bytes = (type == TIFF_BYTE || type == TIFF_UNDEFINED) && held == 1 &&
                     (e->format == EXIF_FORMAT_BYTE || e->format == EXIF_FORMAT_UNDEFINED ||
                      e->format == EXIF_FORMAT_ASCII);
  if (bytes) {
    std::memcpy(values.data(), e->data, count);
  } else if (type == TIFF_SHORT && held == 2 && e->format == EXIF_FORMAT_SHORT) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint16_t v = exif_get_short(e->data + 2 * i, order);
      std::memcpy(values.data() + 2 * i, &v, 2);
    }
  } else if (type == TIFF_LONG && held == 4 &&
             (e->format == EXIF_FORMAT_LONG || e->format == EXIF_FORMAT_SHORT)) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t v = e->format == EXIF_FORMAT_LONG
                                  ? exif_get_long(e->data + 4 * i, order)
                                  : exif_get_short(e->data + 2 * i, order);
      std::memcpy(values.data() + 4 * i, &v, 4);
    }
  } else if ((type == TIFF_RATIONAL && e->format == EXIF_FORMAT_RATIONAL) ||
             (type == TIFF_SRATIONAL && e->format == EXIF_FORMAT_SRATIONAL)) {
    if (held != 4 && held != 8) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      double v = 0;
      if (e->format == EXIF_FORMAT_RATIONAL) {
        const ExifRational r = exif_get_rational(e->data + 8 * i, order);
        v = r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
      } else {
        const ExifSRational r = exif_get_srational(e->data + 8 * i, order);
        v = r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
      }
      if (held == 8) {
        std::memcpy(values.data() + 8 * i, &v, 8);
      } else {
        const auto v32 = static_cast<float>(v);
        std::memcpy(values.data() + 4 * i, &v32, 4);
      }
    }
  } else {
    return false;
  }
  const void* p = values.data();
  if (passCount) {
    if (readCount == TIFF_VARIABLE2) return TIFFSetField(tif, e->tag, count, p) != 0;
    return count <= 0xFFFF && TIFFSetField(tif, e->tag, static_cast<int>(count), p) != 0;
  }
  if (readCount > 1 && count == static_cast<std::uint32_t>(readCount))
    return TIFFSetField(tif, e->tag, p) != 0;
  if (readCount == 1 && count == 1) {
    // One value, passed as C passes it to a function of variable arguments.
    std::uint32_t u = 0;
    double d = 0;
    if (held == 1) u = values[0];
    if (held == 2) u = *reinterpret_cast<const std::uint16_t*>(p);
    if (held == 4 && (type == TIFF_LONG)) u = *reinterpret_cast<const std::uint32_t*>(p);
    if (held == 4 && type != TIFF_LONG) d = *reinterpret_cast<const float*>(p);
    if (held == 8) d = *reinterpret_cast<const double*>(p);
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) return TIFFSetField(tif, e->tag, d) != 0;
    return TIFFSetField(tif, e->tag, u) != 0;
  }
  return false;
}

}  // namespace

// The block's EXIF and GPS directories written where the file ends, their
// offsets (0: none) in offsets; created says whether libtiff's directory
// was given over to them, its values gone. False when libtiff fails.
bool WriteExifIfds(TIFF* tif, const ExifData* data, std::uint64_t (&offsets)[2], bool& created) {
  const ExifByteOrder order = exif_data_get_byte_order(const_cast<ExifData*>(data));
  const ExifIfd ifds[2] = {EXIF_IFD_EXIF, EXIF_IFD_GPS};
  created = false;
  for (int i = 0; i < 2; ++i) {
    const ExifContent* content = data->ifd[ifds[i]];
    if (content->count == 0) continue;
    if ((i == 0 ? TIFFCreateEXIFDirectory(tif) : TIFFCreateGPSDirectory(tif)) != 0) return false;
    created = true;
    bool any = false;
    for (unsigned int j = 0; j < content->count; ++j)
      any = SetTag(tif, content->entries[j], order) || any;
    // A directory of no entry libtiff takes is left out: libtiff cannot write
    // an empty one.
    if (any && !TIFFWriteCustomDirectory(tif, &offsets[i])) return false;
    // libtiff 4.5 leaves a custom directory's values to the caller.
    TIFFFreeDirectory(tif);
  }
  return true;
}

// The EXIF and GPS directories of the first page, written after it, and its
// directory written again pointing at them. False when libtiff fails.
bool WriteExifDirectories(TIFF* tif, const ExifData* data) {
  std::uint64_t offsets[2] = {0, 0};
  bool created = false;
  if (!WriteExifIfds(tif, data, offsets, created)) return false;
  if (!created) return true;
  if (!TIFFSetDirectory(tif, 0)) return false;
  if (offsets[0] == 0 && offsets[1] == 0) return true;
  if (offsets[0] != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, offsets[0]);
  if (offsets[1] != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, offsets[1]);
  return TIFFRewriteDirectory(tif) != 0;
}

// The other way: the text tags of the block's IFD0 as the TIFF file's own.
void WriteExifTextTags(TIFF* tif, const ExifData* data) {
  for (ttag_t tag : kTextTags) {
    const ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(tag));
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->size == 0) continue;
    const std::string text(reinterpret_cast<const char*>(e->data),
                           strnlen(reinterpret_cast<const char*>(e->data), e->size));
    if (!text.empty()) TIFFSetField(tif, tag, text.c_str());
  }
}

}  // namespace monocolor::tiff_detail
