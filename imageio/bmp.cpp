#include <monocolor/imageio/bmp.h>

#include <cstdint>
#include <cstring>

namespace monocolor {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kBiRgb = 0, kBiBitfields = 3, kBiAlphaBitfields = 6;

std::uint32_t U16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
std::uint32_t U32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// Row size in the file for a bit depth: padded to a multiple of four bytes.
std::uint64_t FileRowBytes(std::uint64_t width, std::uint32_t bits) {
  return (width * bits + 31) / 32 * 4;
}

bool Fail(std::string& error, const char* message) {
  error = message;
  return false;
}

}  // namespace

bool LooksLikeBmp(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

bool DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, Raster& out,
               std::string& error) {
  if (!LooksLikeBmp(file)) return Fail(error, "not a BMP file");
  if (file.size() < kFileHeaderSize + 4) return Fail(error, "truncated BMP header");
  const std::uint8_t* data = file.data();
  const std::uint32_t pixelOffset = U32(data + 10);
  const std::uint32_t headerSize = U32(data + kFileHeaderSize);
  if (headerSize < kBmpInfoHeaderSize) return Fail(error, "unsupported BMP header version");
  if (file.size() - kFileHeaderSize < headerSize) return Fail(error, "truncated BMP header");
  const std::uint8_t* info = data + kFileHeaderSize;

  const auto width = static_cast<std::int32_t>(U32(info + 4));
  const auto rawHeight = static_cast<std::int32_t>(U32(info + 8));
  const std::uint32_t planes = U16(info + 12), bits = U16(info + 14);
  const std::uint32_t compression = U32(info + 16);
  std::uint32_t colorsUsed = U32(info + 32);

  if (planes != 1) return Fail(error, "invalid BMP header (planes)");
  if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN)
    return Fail(error, "invalid BMP image size");
  const bool topDown = rawHeight < 0;
  const std::int32_t height = topDown ? -rawHeight : rawHeight;
  if (!WithinPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                        maxPixels, error))
    return false;

  // The channel masks follow the first 40 bytes of the header, inside a larger
  // header or after a 40-byte one.
  bool alphaMask = false;
  if (bits == 32 && (compression == kBiBitfields || compression == kBiAlphaBitfields)) {
    const bool haveAlphaField = headerSize >= 56 || compression == kBiAlphaBitfields;
    const std::size_t maskBytes = haveAlphaField ? 16 : 12;
    if (file.size() < kFileHeaderSize + kBmpInfoHeaderSize + maskBytes)
      return Fail(error, "truncated BMP header");
    const std::uint8_t* m = info + kBmpInfoHeaderSize;
    if (U32(m) != 0x00FF0000 || U32(m + 4) != 0x0000FF00 || U32(m + 8) != 0x000000FF)
      return Fail(error, "unsupported BMP channel masks");
    const std::uint32_t alpha = haveAlphaField ? U32(m + 12) : 0;
    if (alpha != 0 && alpha != 0xFF000000) return Fail(error, "unsupported BMP channel masks");
    alphaMask = alpha != 0;
  } else if (compression != kBiRgb) {
    return Fail(error, "compressed BMP files are not supported");
  } else if (bits != 8 && bits != 24 && bits != 32) {
    return Fail(error, "unsupported BMP bit depth (only 8, 24 and 32 bits per pixel)");
  }

  // The palette sits between the headers and the pixels.
  std::uint32_t palette[256] = {};
  if (bits == 8) {
    if (colorsUsed == 0) colorsUsed = 256;
    if (colorsUsed > 256) return Fail(error, "invalid BMP palette size");
    const std::uint64_t paletteStart = kFileHeaderSize + std::uint64_t{headerSize};
    if (paletteStart + 4ull * colorsUsed > file.size()) return Fail(error, "truncated BMP palette");
    for (std::uint32_t i = 0; i < colorsUsed; ++i) palette[i] = U32(data + paletteStart + 4 * i);
  }

  const std::uint64_t rowBytes = FileRowBytes(static_cast<std::uint64_t>(width), bits);
  if (pixelOffset < kFileHeaderSize + headerSize || pixelOffset > file.size())
    return Fail(error, "invalid BMP pixel data offset");
  if ((file.size() - pixelOffset) / rowBytes < static_cast<std::uint64_t>(height))
    return Fail(error, "truncated pixel data");

  const std::uint8_t* rows = data + pixelOffset;
  // An uncompressed 32-bit file whose fourth bytes are all zero has no alpha
  // channel, only padding.
  bool alpha = alphaMask;
  if (bits == 32 && compression == kBiRgb) {
    for (std::uint64_t i = 3; i < rowBytes * height && !alpha; i += 4) alpha = rows[i] != 0;
  }
  out.width = width;
  out.height = height;
  out.layout = alpha ? PixelLayout::BGRA : PixelLayout::BGR;
  const std::uint64_t bytes = static_cast<std::uint64_t>(out.stride()) * height;
  if (bytes != static_cast<std::size_t>(bytes)) return Fail(error, "image too large for memory");
  out.pixels.assign(static_cast<std::size_t>(bytes), 0);

  const int bpp = BytesPerPixel(out.layout);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rows + rowBytes * (topDown ? y : height - 1 - y);
    std::uint8_t* dst = out.row(y);
    if (bits == 24) {
      std::memcpy(dst, src, 3 * static_cast<std::size_t>(width));
    } else if (bits == 32) {
      for (std::int32_t x = 0; x < width; ++x, src += 4, dst += bpp) std::memcpy(dst, src, bpp);
    } else {
      for (std::int32_t x = 0; x < width; ++x, dst += 3) {
        if (src[x] >= colorsUsed) return Fail(error, "palette index out of range");
        const std::uint32_t c = palette[src[x]];
        dst[0] = c & 0xFF;
        dst[1] = (c >> 8) & 0xFF;
        dst[2] = (c >> 16) & 0xFF;
      }
    }
  }
  return true;
}

std::vector<std::uint8_t> EncodeBmp(const Raster& image) {
  const bool alpha = HasAlpha(image.layout);
  const int red = RedOffset(image.layout);
  const std::uint32_t bits = alpha ? 32 : 24;
  const std::uint32_t headerSize = alpha ? kV4HeaderSize : kBmpInfoHeaderSize;
  const auto rowBytes = static_cast<std::size_t>(FileRowBytes(image.width, bits));
  const std::size_t pixelBytes = rowBytes * image.height;
  const std::uint32_t offset = kFileHeaderSize + headerSize;

  std::vector<std::uint8_t> out;
  out.reserve(offset);
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<std::uint32_t>(offset + pixelBytes));
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, headerSize);
  Put32(out, static_cast<std::uint32_t>(image.width));
  Put32(out, static_cast<std::uint32_t>(image.height));
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, alpha ? kBiBitfields : kBiRgb);
  Put32(out, static_cast<std::uint32_t>(pixelBytes));
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  if (alpha) {
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
      Put32(out, mask);
    Put32(out, 0x73524742);  // 'sRGB'
  }
  out.resize(offset + pixelBytes, 0);  // the rest of the header and the row padding are zero

  const int bpp = BytesPerPixel(image.layout);
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.row(y);
    std::uint8_t* dst = out.data() + offset + rowBytes * (image.height - 1 - y);
    if (red == 2) {
      std::memcpy(dst, src, static_cast<std::size_t>(image.stride()));
    } else {
      for (std::int32_t x = 0; x < image.width; ++x, src += bpp, dst += bpp) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        if (alpha) dst[3] = src[3];
      }
    }
  }
  return out;
}

}  // namespace monocolor
