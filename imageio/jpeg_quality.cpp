#include <monocolor/imageio/jpeg_quality.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <limits>

namespace monocolor {
namespace {

// The tables of the JPEG standard's Annex K, in the order of the coefficients
// (row by row), as libjpeg scales them.
constexpr std::array<int, 64> kLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Where the k-th value of a DQT segment, which lists them in zigzag order,
// stands among the coefficients.
constexpr std::array<int, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// A standard table at quality, as jpeg_set_quality makes it (baseline: at
// most 255).
int Scaled(int standard, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  const long value = (static_cast<long>(standard) * scale + 50) / 100;
  return static_cast<int>(value < 1 ? 1 : value > 255 ? 255 : value);
}

}  // namespace

std::optional<int> JpegQualityOf(std::span<const std::uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return std::nullopt;
  std::array<std::array<int, 64>, 2> tables{};
  std::array<bool, 2> found{};
  // The segments up to the first scan: the tables come before it.
  for (std::size_t at = 2; at + 4 <= file.size();) {
    if (file[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xFF) {  // fill bytes before a marker
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return std::nullopt;
    if (marker == 0xDB) {
      for (std::size_t p = at + 4; p < at + 2 + length;) {
        const int precision = file[p] >> 4, id = file[p] & 15;
        const std::size_t bytes = precision == 0 ? 64 : 128;
        if (p + 1 + bytes > at + 2 + length) return std::nullopt;
        if (id < 2) {
          for (int k = 0; k < 64; ++k)
            tables[id][kZigzag[k]] =
                precision == 0 ? file[p + 1 + k] : file[p + 1 + 2 * k] << 8 | file[p + 2 + 2 * k];
          found[id] = true;
        }
        p += 1 + bytes;
      }
    }
    at += 2 + length;
  }
  if (!found[0]) return std::nullopt;
  int best = 0;
  long least = std::numeric_limits<long>::max();
  for (int quality = 100; quality >= 1; --quality) {
    long off = 0;
    for (int i = 0; i < 64; ++i) {
      off += std::labs(tables[0][i] - Scaled(kLuminance[i], quality));
      if (found[1]) off += std::labs(tables[1][i] - Scaled(kChrominance[i], quality));
    }
    if (off < least) {
      least = off;
      best = quality;
    }
  }
  return best;
}

}  // namespace monocolor
