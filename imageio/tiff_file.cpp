// TIFF through libtiff, from and into memory.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "colour_profile.h"
#include "exif_block.h"

namespace monocolor {
namespace {

// libtiff's largest single allocation: far above any sane strip or tile.
constexpr tmsize_t kMaxAllocation = tmsize_t{256} << 20;

// The file libtiff reads from or writes into; a decoder never writes.
struct Memory {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::vector<std::uint8_t>* out = nullptr;
  std::uint64_t pos = 0;
};

Memory& M(thandle_t h) { return *static_cast<Memory*>(h); }

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
  Memory& m = M(h);
  if (n < 0 || m.pos >= m.size) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, m.size - m.pos));
  std::memcpy(buffer, m.data + m.pos, count);
  m.pos += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t n) {
  Memory& m = M(h);
  if (m.out == nullptr || n < 0) return -1;
  const auto count = static_cast<std::size_t>(n);
  if (m.pos + count > m.out->size()) m.out->resize(static_cast<std::size_t>(m.pos + count));
  std::memcpy(m.out->data() + m.pos, buffer, count);
  m.pos += count;
  m.size = m.out->size();
  m.data = m.out->data();
  return n;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  Memory& m = M(h);
  // Offsets are unsigned; a step back from the current place wraps around.
  const std::uint64_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? m.size : 0;
  const std::uint64_t pos = base + offset;
  if (pos > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  m.pos = pos;
  return pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return M(h).size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// The first error libtiff reports is the cause; warnings are not failures.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto& message = *static_cast<std::string*>(user);
  if (message.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    message = text;
  }
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

Tiff Open(Memory& memory, const char* mode, std::string& message) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
  Tiff tif(TIFFClientOpenExt("TIFF", mode, &memory, ReadProc, WriteProc, SeekProc, CloseProc,
                             SizeProc, MapProc, UnmapProc, options));
  TIFFOpenOptionsFree(options);
  return tif;
}

bool Fail(std::string& error, const std::string& what, const std::string& message) {
  error = message.empty() ? what : what + ": " + message;
  return false;
}

std::uint8_t To8(std::uint32_t v, bool sixteen) {
  return static_cast<std::uint8_t>(sixteen ? (v * 255 + 32767) / 65535 : v);
}

// Colour over associated alpha back to the colour itself.
void Unpremultiply(Raster& r) {
  for (std::size_t i = 0; i < r.pixels.size(); i += 4) {
    const std::uint32_t a = r.pixels[i + 3];
    for (int c = 0; c < 3; ++c) {
      std::uint8_t& v = r.pixels[i + c];
      v = a == 0 ? 0
                 : static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
    }
  }
}

// How the samples of an 8- or 16-bit RGB or grey file map to the raster.
struct Samples {
  std::uint16_t bits, perPixel, colours;
  bool alpha, associated, inverted, separate;
};

// 8- and 16-bit RGB and grey, in strips or tiles, either planar
// configuration: read block by block, sample by sample.
bool ReadDirect(TIFF* tif, const Samples& s, Raster& r, std::string& message, std::string& error) {
  const auto width = static_cast<std::uint32_t>(r.width);
  const auto height = static_cast<std::uint32_t>(r.height);
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t blockWidth = width, blockHeight = 0;
  if (tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &blockWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &blockHeight);
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &blockHeight);
    blockHeight = std::min(blockHeight, height);
  }
  const tmsize_t blockBytes = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  const tmsize_t rowBytes = tiled ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
  const std::uint32_t inBlock = s.separate ? 1 : s.perPixel;
  const std::uint32_t sampleBytes = s.bits / 8;
  if (blockWidth == 0 || blockHeight == 0 || blockBytes <= 0 || rowBytes <= 0 ||
      static_cast<std::uint64_t>(rowBytes) < std::uint64_t{blockWidth} * inBlock * sampleBytes ||
      blockBytes / rowBytes < blockHeight)
    return Fail(error, "invalid TIFF layout", message);
  if (blockBytes > kMaxAllocation)
    return Fail(error, "TIFF strips or tiles of more than 256 MB are not supported", "");
  std::vector<std::uint8_t> block(static_cast<std::size_t>(blockBytes));
  const int bpp = BytesPerPixel(r.layout);
  const std::uint32_t planes = s.separate ? s.perPixel : 1;

  for (std::uint32_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y0 = 0; y0 < height; y0 += blockHeight) {
      for (std::uint32_t x0 = 0; x0 < width; x0 += blockWidth) {
        const tmsize_t got = tiled
                                 ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane),
                                                       block.data(), blockBytes)
                                 : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane),
                                                        block.data(), blockBytes);
        const std::uint32_t rows = std::min(blockHeight, height - y0);
        const std::uint32_t cols = std::min(blockWidth, width - x0);
        if (got < 0 || got / rowBytes < (tiled ? blockHeight : rows))
          return Fail(error, "unreadable TIFF data", message);
        for (std::uint32_t y = 0; y < rows; ++y) {
          const std::uint8_t* src = block.data() + rowBytes * y;
          std::uint8_t* dst = r.row(static_cast<std::int32_t>(y0 + y)) + std::size_t{x0} * bpp;
          for (std::uint32_t x = 0; x < cols; ++x, dst += bpp) {
            for (std::uint32_t k = 0; k < inBlock; ++k, src += sampleBytes) {
              const std::uint32_t sample = plane + k;  // which of the file's samples
              std::uint32_t v;
              if (s.bits == 16) {
                std::uint16_t v16;
                std::memcpy(&v16, src, 2);  // libtiff gives native byte order
                v = v16;
              } else {
                v = *src;
              }
              std::uint8_t v8 = To8(v, s.bits == 16);
              if (sample < s.colours) {
                if (s.inverted) v8 = static_cast<std::uint8_t>(255 - v8);
                if (s.colours == 1)
                  dst[0] = dst[1] = dst[2] = v8;
                else
                  dst[sample] = v8;
              } else if (s.alpha && sample == s.colours) {
                dst[3] = v8;
              }
            }
          }
        }
      }
    }
  }
  return true;
}

// Everything else libtiff can render (palettes, bilevel, YCbCr, CMYK, Lab...)
// through its RGBA interface, rows as stored.
bool ReadRendered(TIFF* tif, std::uint64_t maxPixels, Raster& r, std::string& message,
                  std::string& error) {
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif, why))
    return Fail(error, "unsupported TIFF image", why[0] ? why : message);
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 0, why))
    return Fail(error, "unsupported TIFF image", why[0] ? why : message);
  img.req_orientation = img.orientation;
  const bool alpha = img.alpha != 0;
  const std::uint64_t pixels = std::uint64_t{img.width} * img.height;
  if (img.width != static_cast<std::uint32_t>(r.width) ||
      img.height != static_cast<std::uint32_t>(r.height) || pixels > maxPixels) {
    TIFFRGBAImageEnd(&img);
    return Fail(error, "invalid TIFF image size", message);
  }
  std::vector<std::uint32_t> packed(static_cast<std::size_t>(pixels));
  const bool ok = TIFFRGBAImageGet(&img, packed.data(), img.width, img.height) != 0;
  TIFFRGBAImageEnd(&img);
  if (!ok) return Fail(error, "unreadable TIFF data", message);
  r.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  r.pixels.resize(static_cast<std::size_t>(r.stride() * r.height));
  std::uint8_t* dst = r.pixels.data();
  for (std::uint32_t p : packed) {
    *dst++ = static_cast<std::uint8_t>(TIFFGetR(p));
    *dst++ = static_cast<std::uint8_t>(TIFFGetG(p));
    *dst++ = static_cast<std::uint8_t>(TIFFGetB(p));
    if (alpha) *dst++ = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  // libtiff hands out colour over alpha, whichever kind the file holds.
  if (alpha) Unpremultiply(r);
  return true;
}

// Text tags of a TIFF file's first directory that EXIF keeps in its IFD0,
// under the same numbers.
constexpr ttag_t kTextTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                TIFFTAG_COPYRIGHT};

// An entry of format and count, data zeroed, added to content.
unsigned char* AddEntry(ExifContent* content, ExifMem* mem, ExifTag tag, ExifFormat format,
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
      out = AddEntry(content, mem, exifTag,
                     TIFFFieldDataType(f) == TIFF_ASCII  ? EXIF_FORMAT_ASCII
                     : TIFFFieldDataType(f) == TIFF_BYTE ? EXIF_FORMAT_BYTE
                                                         : EXIF_FORMAT_UNDEFINED,
                     count);
      if (out != nullptr) std::memcpy(out, in, count);
      break;
    case TIFF_SHORT:
      if (held != 2) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_SHORT, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_short(out + 2 * i, kOrder, reinterpret_cast<const std::uint16_t*>(in)[i]);
      break;
    case TIFF_LONG:
      if (held != 4) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_LONG, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_long(out + 4 * i, kOrder, reinterpret_cast<const std::uint32_t*>(in)[i]);
      break;
    case TIFF_RATIONAL:
      if (held != 4 && held != 8) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_RATIONAL, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_rational(out + 8 * i, kOrder,
                          ToRational<ExifRational, std::uint32_t>(std::max(0.0, real(i))));
      break;
    case TIFF_SRATIONAL:
      if (held != 4 && held != 8) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_SRATIONAL, count);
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
// current directory is the first again afterwards.
void CopyDirectory(TIFF* tif, ttag_t pointer, ExifContent* content, ExifMem* mem) {
  toff_t offset = 0;
  if (!TIFFGetField(tif, pointer, &offset) || offset == 0) return;
  const bool read = pointer == TIFFTAG_EXIFIFD ? TIFFReadEXIFDirectory(tif, offset)
                                               : TIFFReadGPSDirectory(tif, offset);
  if (read) {
    std::vector<ttag_t> tags;
    for (int i = 0, n = TIFFGetTagListCount(tif); i < n; ++i)
      tags.push_back(TIFFGetTagListEntry(tif, i));
    for (ttag_t tag : tags) CopyTag(tif, tag, content, mem);
  }
  TIFFSetDirectory(tif, 0);
}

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

// The block's EXIF and GPS directories written after the image, and the
// first directory written again pointing at them. False when libtiff fails.
bool WriteExifDirectories(TIFF* tif, const ExifData* data) {
  const ExifByteOrder order = exif_data_get_byte_order(const_cast<ExifData*>(data));
  std::uint64_t offsets[2] = {0, 0};
  const ExifIfd ifds[2] = {EXIF_IFD_EXIF, EXIF_IFD_GPS};
  bool created = false;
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

void ReadMetadata(TIFF* tif, ImageMetadata& m) {
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m.iccProfile.assign(bytes, bytes + count);
  }
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data != nullptr)
    m.xmp.assign(static_cast<const char*>(data), count);
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double perMetre = unit == RESUNIT_INCH         ? 1 / kMetresPerInch
                          : unit == RESUNIT_CENTIMETER ? 100
                                                       : 0;
  auto sane = [](double v) { return std::isfinite(v) && v > 0 && v < 1e9 ? v : 0; };
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) {
    m.xPixelsPerMetre = sane(x * perMetre);
    m.yPixelsPerMetre = sane(y * perMetre);
  }
}

}  // namespace

bool DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error) {
  std::string message;
  Memory memory{file.data(), file.size()};
  Tiff tif = Open(memory, "rm", message);
  if (!tif) return Fail(error, "invalid TIFF file", message);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return Fail(error, "invalid TIFF image size", message);
  if (!WithinPixelLimit(width, height, maxPixels, error)) return false;

  std::uint16_t bits = 1, perPixel = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE, extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &perPixel);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const bool havePhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  Samples s{bits,
            perPixel,
            static_cast<std::uint16_t>(rgb ? 3 : 1),
            false,
            false,
            photometric == PHOTOMETRIC_MINISWHITE,
            planar == PLANARCONFIG_SEPARATE};
  if (extraCount > 0 && extra != nullptr && perPixel > s.colours) {
    s.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
    s.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }

  Raster& r = out.raster;
  r.width = static_cast<std::int32_t>(width);
  r.height = static_cast<std::int32_t>(height);
  const bool direct = havePhotometric && (rgb || grey) && (bits == 8 || bits == 16) &&
                      format == SAMPLEFORMAT_UINT && perPixel >= s.colours;
  if (direct) {
    r.layout = s.alpha ? PixelLayout::RGBA : PixelLayout::RGB;
    r.pixels.assign(static_cast<std::size_t>(r.stride() * r.height), 0);
    if (!ReadDirect(tif.get(), s, r, message, error)) return false;
    if (s.associated) Unpremultiply(r);
  } else if (!ReadRendered(tif.get(), maxPixels, r, message, error)) {
    return false;
  }
  ReadMetadata(tif.get(), out.metadata);
  out.metadata.exif = ExifOf(tif.get());
  return true;
}

bool EncodeTiff(const ImageFile& image, const EncodeOptions&, std::vector<std::uint8_t>& out,
                std::string& error) {
  const Raster& r = image.raster;
  const bool alpha = HasAlpha(r.layout);
  const int red = RedOffset(r.layout), bpp = BytesPerPixel(r.layout);
  const std::uint16_t colours = image.grey ? 1 : 3;
  const std::uint16_t perPixel = colours + (alpha ? 1 : 0);
  std::string message;
  std::vector<std::uint8_t> bytes;
  Memory memory{nullptr, 0, &bytes};
  {
    Tiff tif = Open(memory, "w", message);
    if (!tif) return Fail(error, "cannot encode TIFF", message);
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(r.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(r.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, perPixel);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // How viewers are to turn the picture: what its EXIF says, TIFF's own way.
    TIFFSetField(t, TIFFTAG_ORIENTATION, ExifOrientation(image.metadata.exif));
    // LZW with the horizontal predictor: what every TIFF reader takes.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (alpha) {
      const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    const ImageMetadata& m = image.metadata;
    if (m.xPixelsPerMetre > 0 && m.yPixelsPerMetre > 0) {
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(t, TIFFTAG_XRESOLUTION, m.xPixelsPerMetre * kMetresPerInch);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, m.yPixelsPerMetre * kMetresPerInch);
    }
    const std::vector<std::uint8_t> profile = ProfileForPixels(m.iccProfile, image.grey);
    if (!profile.empty())
      TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                   profile.data());
    const ExifPtr exif = LoadExif(m.exif);
    if (exif) WriteExifTextTags(t, exif.get());
    if (!m.xmp.empty())
      TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(m.xmp.size()), m.xmp.data());

    std::vector<std::uint8_t> row(static_cast<std::size_t>(r.width) * perPixel);
    for (std::int32_t y = 0; y < r.height; ++y) {
      const std::uint8_t* src = r.row(y);
      std::uint8_t* dst = row.data();
      for (std::int32_t x = 0; x < r.width; ++x, src += bpp) {
        if (image.grey) {
          *dst++ = src[1];
        } else {
          *dst++ = src[red];
          *dst++ = src[1];
          *dst++ = src[2 - red];
        }
        if (alpha) *dst++ = src[3];
      }
      if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
        return Fail(error, "cannot encode TIFF", message);
    }
    if (!TIFFWriteDirectory(t)) return Fail(error, "cannot encode TIFF", message);
    if (exif && !WriteExifDirectories(t, exif.get()))
      return Fail(error, "cannot write the EXIF into TIFF", message);
  }
  if (!message.empty()) return Fail(error, "cannot encode TIFF", message);
  out = std::move(bytes);
  return true;
}

}  // namespace monocolor
