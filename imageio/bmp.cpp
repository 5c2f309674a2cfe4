#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/byte_sink.h>
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bytes.h"

namespace monocolor {
namespace {

// The info header starts right behind these bytes; the offset of the pixel data is the 32-bit
// field at byte 10.
constexpr std::size_t kFileHeaderSize = 14;
// Info header sizes: OS/2 1.x, Windows (plain, with RGB masks, with alpha
// mask, V4, V5); OS/2 2.x headers are 16 to 64 bytes, cut wherever the writer
// stopped.
constexpr std::uint32_t kCoreHeaderSize = 12, kOs2HeaderMin = 16, kOs2HeaderMax = 64;
constexpr std::uint32_t kV2HeaderSize = 52, kV3HeaderSize = 56;
constexpr std::uint32_t kV4HeaderSize = 108, kV5HeaderSize = 124;
constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiJpeg = 4,
                        kBiPng = 5, kBiAlphaBitfields = 6;

// Row size in the file for a bit depth: padded to a multiple of four bytes.
std::uint64_t FileRowBytes(std::uint64_t width, std::uint32_t bits) {
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, so 16 bytes for 15 of pixels.
  return (width * bits + 31) / 32 * 4;
}

// Returns false so that a caller can set the message and leave in one statement.
bool Fail(std::string& error, const char* message) {
  error = message;
  return false;
}

// One channel of a 16- or 32-bit pixel: where its bits are and how many.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  // 64 bits wide so that Extract's product with 255 cannot overflow, even for a mask of all 32
  // bits.
  std::uint64_t max = 0;  // the largest value the channel holds
};

// False for masks whose bits are not contiguous.
bool MakeChannel(std::uint32_t mask, Channel& c) {
  c = {mask, 0, 0};
  // An absent channel is valid and keeps max at 0; leaving here also keeps the loop below from
  // looking for a set bit that does not exist.
  if (mask == 0) return true;
  while (((mask >> c.shift) & 1) == 0) ++c.shift;
  const std::uint64_t bits = mask >> c.shift;
  // A contiguous run shifted down to bit 0 is one less than a power of two, so adding 1 shares no
  // bit with it: 0x1F & 0x20 is 0, while 0x1B & 0x1C is 0x18 and is refused.
  if ((bits & (bits + 1)) != 0) return false;
  c.max = bits;
  return true;
}

// The channel scaled to 8 bits, rounded to the nearest; 0 for an absent one.
std::uint8_t Extract(std::uint32_t pixel, const Channel& c) {
  if (c.mask == 0) return 0;
  const std::uint64_t v = (pixel & c.mask) >> c.shift;
  // Adding half of max before dividing does the rounding: 16 in a 5-bit channel gives (4080 + 15)
  // / 31 = 132. The absent channel has left above, so max is not zero here.
  return static_cast<std::uint8_t>((v * 255 + c.max / 2) / c.max);
}

// What the headers say, in one form for every header version.
struct Header {
  std::uint32_t size = 0;
  // Wider than the file's 32-bit fields so that the most negative height can be negated; the
  // 2147483648 this gives is then refused by DecodeBmp's size check.
  std::int64_t width = 0, height = 0;
  bool topDown = false;
  std::uint32_t bits = 0, compression = kBiRgb, colorsUsed = 0;
  std::int32_t xPixelsPerMetre = 0, yPixelsPerMetre = 0;
  std::uint32_t masks[4] = {};  // red, green, blue, alpha
  std::uint32_t paletteEntryBytes = 4;
  std::uint64_t paletteStart = 0;  // after the header and any masks behind it
};

bool ReadHeader(std::span<const std::uint8_t> file, Header& h, std::string& error) {
  if (file.size() < kFileHeaderSize + 4) return Fail(error, "truncated BMP header");
  h.size = LoadLe32(file.data() + kFileHeaderSize);
  const bool core = h.size == kCoreHeaderSize;
  const bool windows = h.size == kBmpInfoHeaderSize || h.size == kV2HeaderSize ||
                       h.size == kV3HeaderSize || h.size == kV4HeaderSize ||
                       h.size == kV5HeaderSize;
  const bool os2 = !windows && h.size >= kOs2HeaderMin && h.size <= kOs2HeaderMax;
  if (!core && !windows && !os2) return Fail(error, "unsupported BMP header version");
  if (file.size() - kFileHeaderSize < h.size) return Fail(error, "truncated BMP header");
  // A cut OS/2 2.x header leaves its missing fields zero.
  std::uint8_t info[kV5HeaderSize] = {};
  std::memcpy(info, file.data() + kFileHeaderSize, h.size);
  h.paletteStart = kFileHeaderSize + std::uint64_t{h.size};

  if (core) {
    h.width = LoadLe16(info + 4);
    h.height = LoadLe16(info + 6);
    if (LoadLe16(info + 8) != 1) return Fail(error, "invalid BMP header (planes)");
    h.bits = LoadLe16(info + 10);
    h.paletteEntryBytes = 3;
    return true;
  }
  h.width = static_cast<std::int32_t>(LoadLe32(info + 4));
  h.height = static_cast<std::int32_t>(LoadLe32(info + 8));
  if (LoadLe16(info + 12) != 1) return Fail(error, "invalid BMP header (planes)");
  h.bits = LoadLe16(info + 14);
  h.compression = LoadLe32(info + 16);
  h.xPixelsPerMetre = static_cast<std::int32_t>(LoadLe32(info + 24));
  h.yPixelsPerMetre = static_cast<std::int32_t>(LoadLe32(info + 28));
  h.colorsUsed = LoadLe32(info + 32);
  if (h.height < 0) {
    h.topDown = true;
    h.height = -h.height;
  }
  // OS/2 gives 3 and 4 to Huffman and RLE24 coding, which no one writes now.
  if (os2 && h.compression > kBiRle4) return Fail(error, "unsupported BMP compression (OS/2)");

  if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
    if (h.bits != 16 && h.bits != 32) return Fail(error, "invalid BMP header (bit fields)");
    // The masks sit inside a larger header, or follow a 40-byte one.
    const std::uint8_t* m = info + kBmpInfoHeaderSize;
    if (h.size == kBmpInfoHeaderSize) {
      const std::size_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
      if (file.size() < h.paletteStart + 4 * count) return Fail(error, "truncated BMP header");
      std::memcpy(info + kBmpInfoHeaderSize, file.data() + h.paletteStart, 4 * count);
      h.paletteStart += 4 * count;
    }
    const bool alphaField = h.size >= kV3HeaderSize || h.compression == kBiAlphaBitfields;
    for (int i = 0; i < 4; ++i) h.masks[i] = i < 3 || alphaField ? LoadLe32(m + 4 * i) : 0;
  } else if (h.compression == kBiJpeg || h.compression == kBiPng) {
    return Fail(error, "BMP files holding JPEG or PNG data are not supported");
  } else if (h.compression != kBiRgb && h.compression != kBiRle8 && h.compression != kBiRle4) {
    return Fail(error, "unsupported BMP compression");
  }
  return true;
}

// Palette entries are blue, green, red and, but in OS/2 1.x files, a spare
// byte. Fewer than the header says are fine when no pixel uses the others.
bool ReadPalette(std::span<const std::uint8_t> file, const Header& h, std::uint32_t pixelOffset,
                 std::uint32_t (&palette)[256], std::uint32_t& count, std::string& error) {
  // Called for depths up to 8 only, so this is at most 256, the size of the palette array.
  const std::uint32_t most = 1u << h.bits;
  count = h.colorsUsed == 0 || h.colorsUsed > most ? most : h.colorsUsed;
  // The caller has checked that pixelOffset is neither before paletteStart nor past the end of the
  // file; without that the subtraction would wrap or entries be read outside it. An 8-bit file
  // with 64 bytes between the two has room for 16 four-byte entries, and count becomes 16.
  const std::uint64_t room = (pixelOffset - h.paletteStart) / h.paletteEntryBytes;
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, room));
  if (count == 0) return Fail(error, "BMP palette missing");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = file.data() + h.paletteStart + h.paletteEntryBytes * i;
    // Blue ends up in the low byte and red in the third, the order PutColour writes them out in.
    palette[i] = e[0] | e[1] << 8 | e[2] << 16;
  }
  return true;
}

void PutColour(std::uint32_t c, std::uint8_t* dst) {
  dst[0] = c & 0xFF;
  dst[1] = (c >> 8) & 0xFF;
  dst[2] = (c >> 16) & 0xFF;
}

// RLE8 and RLE4: runs of one index (two alternating ones in RLE4), literal
// stretches, and escapes for the end of a row, of the image, and for moving
// ahead. Pixels no code reaches keep the first palette colour.
bool DecodeRle(const std::uint8_t* p, const std::uint8_t* end, const Header& h,
               const std::uint32_t* palette, std::uint32_t count, Raster& out, std::string& error) {
  // Filled beforehand because a move ahead, an early end of row or an early end of image leaves
  // pixels without a code.
  for (std::int32_t y = 0; y < out.height; ++y)
    for (std::int32_t x = 0; x < out.width; ++x) PutColour(palette[0], out.row(y) + 3 * x);
  const bool four = h.compression == kBiRle4;
  std::int64_t x = 0, y = 0;  // y counts rows from the bottom
  // Writes one pixel and steps right. A position outside the image is stepped over without
  // writing, but an index beyond the palette fails even there.
  auto put = [&](std::uint32_t index) {
    if (index >= count) return false;
    if (x < out.width && y < out.height)
      PutColour(palette[index], out.row(static_cast<std::int32_t>(out.height - 1 - y)) + 3 * x);
    ++x;
    return true;
  };
  // Each turn takes at least two bytes, so the loop ends on any input; an end-of-image code is not
  // required once the last row is closed.
  while (y < out.height) {
    if (end - p < 2) return Fail(error, "truncated pixel data");
    const std::uint32_t n = p[0], v = p[1];
    p += 2;
    if (n > 0) {
      // A run stops at the right edge instead of wrapping to the next row. In RLE4 even positions
      // take the high four bits and odd ones the low four.
      for (std::uint32_t i = 0; i < n && x < out.width; ++i)
        if (!put(four ? (i & 1 ? v & 15 : v >> 4) : v))
          return Fail(error, "palette index out of range");
    } else if (v == 0) {
      x = 0;
      ++y;
    } else if (v == 1) {
      // Success, with the rows not reached left in the first palette colour.
      break;
    } else if (v == 2) {
      if (end - p < 2) return Fail(error, "truncated pixel data");
      // A move is relative and may leave the image: x past the edge makes put drop pixels until
      // the row ends, and y past the top ends the loop.
      x += p[0];
      y += p[1];
      p += 2;
    } else {
      // Literal pixels, padded to a whole number of 16-bit words.
      const std::ptrdiff_t bytes = four ? (v + 1) / 2 : v;
      if (end - p < bytes) return Fail(error, "truncated pixel data");
      for (std::uint32_t i = 0; i < v; ++i)
        if (!put(four ? (i & 1 ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]))
          return Fail(error, "palette index out of range");
      // Five RLE4 pixels take 3 bytes and skip 4. The minimum lets a file end without the last
      // padding byte instead of moving p past the end.
      p += std::min<std::ptrdiff_t>(end - p, (bytes + 1) & ~1);
    }
  }
  return true;
}

}  // namespace

bool LooksLikeBmp(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'B' && file[1] == 'M';
}

bool DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, DecodeProgress* progress) {
  if (!LooksLikeBmp(file)) return Fail(error, "not a BMP file");
  Header h;
  if (!ReadHeader(file, h, error)) return false;
  const std::uint32_t bits = h.bits;
  const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
  const bool indexed = bits <= 8;
  if (rle && bits != (h.compression == kBiRle8 ? 8u : 4u))
    return Fail(error, "invalid BMP header (RLE bit depth)");
  if (rle && h.topDown) return Fail(error, "invalid BMP header (top-down RLE)");
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(error, "unsupported BMP bit depth");
  if (h.width <= 0 || h.height <= 0 || h.width > INT32_MAX || h.height > INT32_MAX)
    return Fail(error, "invalid BMP image size");
  const auto width = static_cast<std::int32_t>(h.width);
  const auto height = static_cast<std::int32_t>(h.height);
  if (!WithinPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                        PixelsAllowed(maxPixels, progress, !rle), error))
    return false;

  const std::uint32_t pixelOffset = LoadLe32(file.data() + 10);
  if (pixelOffset < h.paletteStart || pixelOffset > file.size())
    return Fail(error, "invalid BMP pixel data offset");
  std::uint32_t palette[256] = {}, count = 0;
  if (indexed && !ReadPalette(file, h, pixelOffset, palette, count, error)) return false;

  // Without masks, 16 bits are 5-5-5 and 32 bits 8-8-8 with a spare byte.
  if (h.compression == kBiRgb && bits == 16) {
    h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
  } else if (h.compression == kBiRgb && bits == 32) {
    h.masks[0] = 0x00FF0000, h.masks[1] = 0x0000FF00, h.masks[2] = 0x000000FF;
  }
  Channel channel[4];
  for (int i = 0; i < 4; ++i) {
    if (!MakeChannel(h.masks[i], channel[i]) || (bits == 16 && h.masks[i] > 0xFFFF))
      return Fail(error, "unsupported BMP channel masks");
    for (int j = 0; j < i; ++j)
      if (h.masks[i] & h.masks[j]) return Fail(error, "unsupported BMP channel masks");
  }
  if (bits >= 16 && bits != 24 && (h.masks[0] | h.masks[1] | h.masks[2]) == 0)
    return Fail(error, "unsupported BMP channel masks");

  const std::uint8_t* rows = file.data() + pixelOffset;
  const std::uint64_t rowBytes = FileRowBytes(static_cast<std::uint64_t>(width), bits);
  if (!rle && (file.size() - pixelOffset) / rowBytes < static_cast<std::uint64_t>(height))
    return Fail(error, "truncated pixel data");

  // An uncompressed 32-bit file whose fourth bytes are all zero has no alpha
  // channel, only padding.
  if (bits == 32 && h.compression == kBiRgb) {
    for (std::uint64_t i = 3; i < rowBytes * height; i += 4) {
      if (rows[i] != 0) {
        h.masks[3] = 0xFF000000;
        MakeChannel(h.masks[3], channel[3]);
        break;
      }
    }
  }
  const bool alpha = h.masks[3] != 0;
  // The scan touched every row; the rows are read again as they come.
  if (bits == 32 && h.compression == kBiRgb)
    TellPassed(progress, {rows, static_cast<std::size_t>(rowBytes * height)});
  Raster& r = out.raster;
  r.width = width;
  r.height = height;
  r.layout = alpha ? PixelLayout::BGRA : PixelLayout::BGR;
  const std::uint64_t bytes = static_cast<std::uint64_t>(r.stride()) * height;
  if (bytes != static_cast<std::size_t>(bytes)) return Fail(error, "image too large for memory");
  out.metadata.xPixelsPerMetre = std::max(0, h.xPixelsPerMetre);
  out.metadata.yPixelsPerMetre = std::max(0, h.yPixelsPerMetre);

  // RLE rows come bottom up, final only at the top; the others, read from
  // wherever the file keeps them, top down.
  if (rle) {
    r.pixels.assign(static_cast<std::size_t>(bytes), 0);
    return DecodeRle(rows, file.data() + file.size(), h, palette, count, r, error);
  }
  if (progress != nullptr && !StartRows(*progress, error)) return false;
  AllocateRows(r);

  // The usual 32-bit layouts are the raster's own bytes.
  const bool plain32 = bits == 32 && h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                       h.masks[2] == 0x000000FF && (h.masks[3] == 0 || h.masks[3] == 0xFF000000);
  const int bpp = BytesPerPixel(r.layout);
  const std::uint32_t indexMask = indexed ? (1u << bits) - 1 : 0;
  std::int32_t told = 0;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = rows + rowBytes * (h.topDown ? y : height - 1 - y);
    std::uint8_t* dst = r.row(y);
    if (bits == 24) {
      std::memcpy(dst, src, 3 * static_cast<std::size_t>(width));
    } else if (plain32) {
      for (std::int32_t x = 0; x < width; ++x, src += 4, dst += bpp) std::memcpy(dst, src, bpp);
    } else if (indexed) {
      for (std::int32_t x = 0; x < width; ++x, dst += 3) {
        const std::uint64_t bit = std::uint64_t{bits} * x;
        const std::uint32_t index = src[bit / 8] >> (8 - bits - bit % 8) & indexMask;
        if (index >= count) return Fail(error, "palette index out of range");
        PutColour(palette[index], dst);
      }
    } else {
      for (std::int32_t x = 0; x < width; ++x, dst += bpp) {
        const std::uint32_t v = bits == 16 ? LoadLe16(src + 2 * x) : LoadLe32(src + 4 * x);
        dst[0] = Extract(v, channel[2]);
        dst[1] = Extract(v, channel[1]);
        dst[2] = Extract(v, channel[0]);
        if (alpha) dst[3] = Extract(v, channel[3]);
      }
    }
    if (progress != nullptr && ((y + 1) % progress->rowsAtOnce == 0 || y + 1 == height)) {
      // The file's rows of this group, top down or bottom up.
      const std::uint64_t from = h.topDown ? told : static_cast<std::uint64_t>(height - 1 - y);
      TellPassed(progress,
                 {rows + rowBytes * from, static_cast<std::size_t>(rowBytes) * (y + 1 - told)});
      told = y + 1;
      progress->rows(y + 1);
    }
  }
  return true;
}

bool EncodeBmp(const ImageFile& file, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error) {
  const Raster& image = file.raster;
  const bool alpha = HasAlpha(image.layout);
  const int red = RedOffset(image.layout);
  const std::uint32_t bits = alpha ? 32 : 24;
  const std::uint32_t headerSize = alpha ? kV4HeaderSize : kBmpInfoHeaderSize;
  const std::uint32_t offset = kFileHeaderSize + headerSize;
  // The file's size and the pixels' are both 32-bit fields; checked before
  // any byte of the raster is read.
  const std::uint64_t width = static_cast<std::uint64_t>(std::max(0, image.width));
  const std::uint64_t height = static_cast<std::uint64_t>(std::max(0, image.height));
  const std::uint64_t rowBytes = FileRowBytes(width, bits);
  const std::uint64_t mostPixelBytes = std::uint64_t{UINT32_MAX} - offset;
  if (rowBytes != 0 && height > mostPixelBytes / rowBytes) {
    error = "too large for BMP, whose sizes are 32-bit: at most " + std::to_string(mostPixelBytes) +
            " bytes of pixels";
    return false;
  }
  const auto pixelBytes = static_cast<std::uint32_t>(rowBytes * height);
  auto perMetre = [](double v) {
    return v > 0 && v < INT32_MAX ? static_cast<std::uint32_t>(v + 0.5) : 0u;
  };

  // Into a sink, the header and then the rows in groups as they come, each
  // group where it lies in the file (the last row first); else the whole
  // file in out.
  ByteSink* const sink = options.sink;
  out.clear();
  if (sink == nullptr) ReserveLarge(out, std::size_t{offset} + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  AppendLe32(out, offset + pixelBytes);
  AppendLe32(out, 0);
  AppendLe32(out, offset);
  AppendLe32(out, headerSize);
  AppendLe32(out, static_cast<std::uint32_t>(image.width));
  AppendLe32(out, static_cast<std::uint32_t>(image.height));
  AppendLe16(out, 1);
  AppendLe16(out, bits);
  AppendLe32(out, alpha ? kBiBitfields : kBiRgb);
  AppendLe32(out, pixelBytes);
  AppendLe32(out, perMetre(file.metadata.xPixelsPerMetre));
  AppendLe32(out, perMetre(file.metadata.yPixelsPerMetre));
  AppendLe32(out, 0);
  AppendLe32(out, 0);
  if (alpha) {
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u})
      AppendLe32(out, mask);
    AppendLe32(out, 0x73524742);  // 'sRGB'
  }
  // The rest of the header and the row padding are zero.
  out.resize(sink == nullptr ? std::size_t{offset} + pixelBytes : offset, 0);
  if (!PutBytes(sink, out, error)) return false;
  const std::int32_t groupRows =
      sink == nullptr ? std::max(image.height, 1)
                      : static_cast<std::int32_t>(std::clamp<std::uint64_t>(
                            kSinkGroupBytes / std::max<std::uint64_t>(rowBytes, 1), 1,
                            static_cast<std::uint64_t>(std::max(image.height, 1))));
  if (sink != nullptr) out.resize(static_cast<std::size_t>(rowBytes) * groupRows, 0);

  const int bpp = BytesPerPixel(image.layout);
  RowFeed* feed = options.rows;
  for (std::int32_t first = 0; first < image.height; first += groupRows) {
    const std::int32_t end = std::min(image.height, first + groupRows);
    // Row y's place: in the file, or in the group, whose last row is first.
    auto place = [&](std::int32_t y) {
      const auto row = static_cast<std::size_t>(rowBytes);
      return sink == nullptr ? out.data() + offset + row * (image.height - 1 - y)
                             : out.data() + row * (end - 1 - y);
    };
    for (std::int32_t y = first; y < end; ++y) {
      if (feed != nullptr && !feed->WaitFor(y + 1)) {
        error = "the image was not read to its end";
        return false;
      }
      const std::uint8_t* src = image.row(y);
      std::uint8_t* dst = place(y);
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
      if (feed != nullptr) feed->Release(y + 1);
    }
    if (sink != nullptr &&
        !sink->WriteAt(offset + rowBytes * static_cast<std::uint64_t>(image.height - end),
                       {out.data(), static_cast<std::size_t>(rowBytes) * (end - first)})) {
      error = sink->problem();
      return false;
    }
  }
  if (sink != nullptr) out.clear();
  return true;
}

std::vector<std::uint8_t> EncodeBmp(const ImageFile& file) {
  std::vector<std::uint8_t> out;
  std::string error;
  // The message is dropped; an empty vector is the only sign of failure.
  if (!EncodeBmp(file, EncodeOptions{}, out, error)) out.clear();
  return out;
}

namespace {
constexpr std::string_view kBmpExtensions[] = {"bmp"};
}  // namespace

extern const Codec kBmpCodec = {
    .format = FileFormat::Bmp,
    .name = "bmp",
    .label = "BMP",
    .extensions = kBmpExtensions,
    .sniff = LooksLikeBmp,
    .headerPixels = [](std::span<const std::uint8_t> head) -> std::uint64_t {
      if (head.size() < 26) return 0;
      auto at = [&](std::size_t i) { return static_cast<std::int32_t>(LoadLe32(&head[i])); };
      const std::int64_t width = at(18), height = at(22);
      return width > 0 ? static_cast<std::uint64_t>(width * (height < 0 ? -height : height)) : 0;
    },
    .decode = [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                 std::string& error, DecodeProgress* progress,
                 int) { return DecodeBmp(file, maxPixels, out, error, progress); },
    .encode = EncodeBmp,
    .streamsRows = true,
    .alpha = true,
    .grey = false,
    .holds = {.icc = false,
              .exif = false,
              .xmp = false,
              .resolution = true,
              .text = false,
              .comments = false},
    .maxSide = INT32_MAX,
    // Each row is copied as it comes.
    .rowsInFlight = [](const ImageFile&, const EncodeOptions&) { return 1; },
    .framesHeld = nullptr,
    .frames = false,
    .pages = false,
    .sixteenBits = false,
};

}  // namespace monocolor
