// Plain loops, one for each pixel size the files use, for the compiler to
// unroll and vectorise; the filters that look left run pixel by pixel.
#include "png_unfilter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bytes.h"

namespace monocolor {
namespace {

// Each byte adds the undone byte N places to its left, so it reads back from out, not in, and the
// pixels must be done in order. The row must hold at least one pixel and a whole number of them:
// the first is copied as it stands and the inner loop always writes N bytes.
template <unsigned N>
void Sub(const std::uint8_t* in, std::uint8_t* out, std::size_t bytes) {
  std::memcpy(out, in, N);
  for (std::size_t x = N; x < bytes; x += N)
    for (unsigned k = 0; k < N; ++k)
      out[x + k] = static_cast<std::uint8_t>(in[x + k] + out[x + k - N]);
}

// No byte depends on another in its own row, so this needs no pixel size. For the first row
// InflatePngRows passes zeros as prev, which leaves the bytes as they were.
void Up(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] + prev[i]);
}

template <unsigned N>
void Average(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
             std::size_t bytes) {
  // The missing left neighbour counts as zero, so the mean is half the byte above.
  for (unsigned k = 0; k < N; ++k) out[k] = static_cast<std::uint8_t>(in[k] + (prev[k] >> 1));
  // The sum is taken as int, so its ninth bit survives the halving: 255 and 255 give 510, then
  // 255. Only the final addition wraps to a byte.
  for (std::size_t x = N; x < bytes; x += N)
    for (unsigned k = 0; k < N; ++k)
      out[x + k] = static_cast<std::uint8_t>(in[x + k] + ((out[x + k - N] + prev[x + k]) >> 1));
}

// The neighbour nearest a + b - c, a first and b before c on ties.
inline int Paeth(int a, int b, int c) {
  // These are the distances from p = a + b - c with p cancelled out: p - a is b - c, and p - b is
  // a - c. For a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is chosen.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

template <unsigned N>
void PaethRow(const std::uint8_t* in, const std::uint8_t* prev, std::uint8_t* out,
              std::size_t bytes) {
  // The first pixel has no left neighbours: its predictor is the one above.
  for (unsigned k = 0; k < N; ++k) out[k] = static_cast<std::uint8_t>(in[k] + prev[k]);
  // All three neighbours are undone bytes: the left from out, the upper two from prev.
  for (std::size_t x = N; x < bytes; x += N)
    for (unsigned k = 0; k < N; ++k)
      out[x + k] = static_cast<std::uint8_t>(in[x + k] +
                                             Paeth(out[x + k - N], prev[x + k], prev[x + k - N]));
}

template <unsigned N>
bool Unfilter(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
              std::uint8_t* out, std::size_t bytes) {
  // A filter above 4 returns false with out untouched. InflatePngRows checks the filter byte first
  // and doesn't look at this result.
  switch (filter) {
    case 0:
      std::memcpy(out, in, bytes);
      return true;
    case 1:
      Sub<N>(in, out, bytes);
      return true;
    case 2:
      Up(in, prev, out, bytes);
      return true;
    case 3:
      Average<N>(in, prev, out, bytes);
      return true;
    case 4:
      PaethRow<N>(in, prev, out, bytes);
      return true;
  }
  return false;
}

// The factor is 255 / (2^depth - 1), so the largest sample becomes 255: a 4-bit 9 becomes 9 * 17 =
// 153. The zeros fill depths that have no factor, and depth must not exceed 8, the table's last
// index.
std::uint8_t Scaled(unsigned sample, int depth) {
  // Bit replication: 1 becomes 255, 2-bit 1 becomes 85.
  constexpr std::uint8_t kFactor[] = {0, 255, 85, 0, 17, 0, 0, 0, 1};
  return static_cast<std::uint8_t>(sample * kFactor[depth]);
}

unsigned Channels(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
  }
  // Grey (0) and palette (3) files store one sample a pixel.
  return 1;
}

}  // namespace

// Turns the run-time pixel size into a template constant, so that the inner loops have a fixed
// length. The sizes listed are those whole-byte pixels can have, from 1 to 4 channels of 8 or 16
// bits; another size returns false and writes nothing.
bool UnfilterPngRow(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* prev,
                    std::uint8_t* out, std::size_t bytes, unsigned bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1:
      return Unfilter<1>(filter, in, prev, out, bytes);
    case 2:
      return Unfilter<2>(filter, in, prev, out, bytes);
    case 3:
      return Unfilter<3>(filter, in, prev, out, bytes);
    case 4:
      return Unfilter<4>(filter, in, prev, out, bytes);
    case 6:
      return Unfilter<6>(filter, in, prev, out, bytes);
    case 8:
      return Unfilter<8>(filter, in, prev, out, bytes);
  }
  return false;
}

std::size_t PngStoredRowBytes(const PngRowLayout& layout) {
  // Worked in 64 bits, since width times 64 bits a pixel can pass 32. Rounding up keeps a last
  // partial byte: 10 pixels of 1 bit take 2 bytes.
  const std::uint64_t bits =
      std::uint64_t{layout.width} * Channels(layout.colourType) * unsigned(layout.bitDepth);
  const std::uint64_t bytes = (bits + 7) / 8;
  // Zero means the row and its filter byte don't fit a 32-bit count.
  return bytes + 1 > UINT32_MAX ? 0 : static_cast<std::size_t>(bytes);
}

// Below 8 bits several samples share a byte, and the filters then take the previous byte as the
// left neighbour. A 16-bit RGB pixel gives 3 * 16 / 8 = 6.
unsigned PngFilterBytesPerPixel(const PngRowLayout& layout) {
  return layout.bitDepth < 8 ? 1 : Channels(layout.colourType) * unsigned(layout.bitDepth) / 8;
}

// True where ConvertPngRow would only copy the row, so the two must change together.
bool PngRowsAsStored(const PngRowLayout& layout) {
  return layout.bitDepth == 8 && !layout.deep &&
         (layout.colourType == 6 || (layout.colourType == 2 && !layout.alpha));
}

namespace {

// A 16-bit file's row as 16-bit samples: a grey or RGB file's transparent
// colour, where it has one, is matched on the whole sample.
void ConvertDeepRow(const PngRowLayout& l, const std::uint8_t* row, std::uint16_t* out) {
  // step counts 16-bit samples in out, while row moves on in bytes, two a channel.
  const unsigned step = l.alpha ? 4 : 3, channels = Channels(l.colourType);
  const bool grey = l.colourType == 0 || l.colourType == 4;
  for (std::uint32_t x = 0; x < l.width; ++x, out += step, row += 2 * channels) {
    const std::uint16_t r = LoadBe16(row), g = grey ? r : LoadBe16(row + 2),
                        b = grey ? r : LoadBe16(row + 4);
    out[0] = r, out[1] = g, out[2] = b;
    if (!l.alpha) continue;
    if (l.colourType == 4 || l.colourType == 6) {
      // Alpha is the pixel's last sample: byte 2 for grey with alpha, byte 6 for RGBA.
      out[3] = LoadBe16(row + 2 * (channels - 1));
    } else {
      const bool clear =
          l.transparentColour && (grey ? r == l.grey : r == l.red && g == l.green && b == l.blue);
      out[3] = clear ? 0 : 0xFFFF;
    }
  }
}

}  // namespace

void ConvertPngRow(const PngRowLayout& l, const std::uint8_t* row, std::uint8_t* out) {
  // In the deep case out must be aligned for 16-bit samples.
  if (l.deep) return ConvertDeepRow(l, row, reinterpret_cast<std::uint16_t*>(out));
  const std::uint32_t width = l.width;
  const int depth = l.bitDepth;
  const bool alpha = l.alpha;
  const unsigned step = alpha ? 4 : 3;
  switch (l.colourType) {
    case 0:
      if (depth == 16) {
        for (std::uint32_t x = 0; x < width; ++x, out += step) {
          // The match uses all 16 bits though only the high byte is kept: 0x1234 and 0x1235 both
          // come out as 0x12, yet only one may be the transparent colour.
          const std::uint16_t v = LoadBe16(row + 2 * x);
          out[0] = out[1] = out[2] = row[2 * x];
          if (alpha) out[3] = l.transparentColour && v == l.grey ? 0 : 255;
        }
      } else {
        const unsigned perByte = 8 / unsigned(depth), mask = (1u << depth) - 1;
        for (std::uint32_t x = 0; x < width; ++x, out += step) {
          // The leftmost pixel lies in the highest bits: at depth 2, pixel 1 has shift 8 - 2 * 2 =
          // 4. At depth 8 the shift is 0.
          const unsigned shift = 8 - unsigned(depth) * (x % perByte + 1);
          const unsigned v = row[x / perByte] >> shift & mask;
          out[0] = out[1] = out[2] = Scaled(v, depth);
          // v is compared before scaling, so l.grey is in the file's own range, such as 0 to 3 at
          // depth 2.
          if (alpha) out[3] = l.transparentColour && v == l.grey ? 0 : 255;
        }
      }
      return;
    case 2:
      if (depth == 16) {
        for (std::uint32_t x = 0; x < width; ++x, out += step, row += 6) {
          out[0] = row[0], out[1] = row[2], out[2] = row[4];
          if (alpha)
            out[3] = l.transparentColour && LoadBe16(row) == l.red &&
                             LoadBe16(row + 2) == l.green && LoadBe16(row + 4) == l.blue
                         ? 0
                         : 255;
        }
      } else if (alpha) {
        // An 8-bit file's transparent colour is matched on its low bytes.
        const auto r = static_cast<std::uint8_t>(l.red), g = static_cast<std::uint8_t>(l.green),
                   b = static_cast<std::uint8_t>(l.blue);
        for (std::uint32_t x = 0; x < width; ++x, out += 4, row += 3) {
          out[0] = row[0], out[1] = row[1], out[2] = row[2];
          out[3] = l.transparentColour && row[0] == r && row[1] == g && row[2] == b ? 0 : 255;
        }
      } else {
        std::memcpy(out, row, std::size_t{width} * 3);
      }
      return;
    case 3: {
      const unsigned perByte = 8 / unsigned(depth), mask = (1u << depth) - 1;
      for (std::uint32_t x = 0; x < width; ++x, out += step) {
        const unsigned shift = 8 - unsigned(depth) * (x % perByte + 1);
        // A step of 4 takes the palette entry's fourth byte along as alpha; a step of 3 leaves it
        // out.
        std::memcpy(out, l.palette[row[x / perByte] >> shift & mask].data(), step);
      }
      return;
    }
    case 4:
      // Types 4 and 6 write four bytes a pixel here whatever l.alpha says.
      for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        // A pixel is 2 bytes at depth 8 and 4 at depth 16, with alpha's high byte at 1 or 2.
        const std::uint8_t* p = row + std::size_t{x} * (depth / 4);
        out[0] = out[1] = out[2] = p[0];
        out[3] = p[depth / 8];
      }
      return;
    case 6:
      if (depth == 8) {
        std::memcpy(out, row, std::size_t{width} * 4);
      } else {
        // Samples are big-endian, so the even offsets hold the high bytes.
        for (std::uint32_t x = 0; x < width; ++x, out += 4, row += 8)
          out[0] = row[0], out[1] = row[2], out[2] = row[4], out[3] = row[6];
      }
      return;
  }
}

}  // namespace monocolor
