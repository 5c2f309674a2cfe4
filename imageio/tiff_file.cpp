// TIFF through libtiff, from and into memory.
#include <libexif/exif-data.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "colour_profile.h"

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

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// Text tags of a TIFF file's first directory that EXIF keeps in its IFD0,
// under the same numbers.
constexpr ttag_t kTextTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                TIFFTAG_COPYRIGHT};

// libexif reads and writes a block as a JPEG APP1 holds it.

using ExifPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// libexif reads no TIFF directory past its first 64 KB, where libtiff and
// most writers put it; so the block is made from what libtiff read: the
// orientation and the text tags, the ones TIFF and EXIF share.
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
  exif_mem_unref(mem);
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

// The other way: the text tags of the block's IFD0 as the TIFF file's own.
void WriteExifTextTags(TIFF* tif, std::span<const std::uint8_t> exif) {
  if (exif.empty() || exif.size() > UINT32_MAX - sizeof kExifHeader) return;
  std::vector<std::uint8_t> block(std::begin(kExifHeader), std::end(kExifHeader));
  block.insert(block.end(), exif.begin(), exif.end());
  ExifPtr data(exif_data_new());
  if (!data) return;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), block.data(), static_cast<unsigned int>(block.size()));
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
    WriteExifTextTags(t, m.exif);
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
  }
  if (!message.empty()) return Fail(error, "cannot encode TIFF", message);
  out = std::move(bytes);
  return true;
}

}  // namespace monocolor
