// Small BMP files of every variant, made byte by byte, each with the pixels a
// correct decoder gives for it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pixels.h"

namespace monocolor::testing {

// Builds small BMP files together with the pixels each should decode to, so that tests can feed a
// decoder known bytes. A lambda gives the value at (x, y), Rows packs those values into padded
// rows, File puts headers, masks and palette in front, and add stores the result beside the
// expected pixels. Coordinates count from the top row, and Rows alone turns them over for
// bottom-up storage. The run-length files are spelled out by hand instead, and so are their
// expected pixels.
struct BmpFixture {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::int32_t width, height;
  std::vector<Rgba> pixels;  // top row first
  bool alpha = false;
};

namespace bmp_detail {

// The lowest byte goes first, so Put(out, 0x0102, 2) appends 02 01. A negative height arrives as
// its two's complement, which is the form a top-down file stores.
inline void Put(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The constructor's order is what the brace lists below rely on: {40, w, h, 16, 3, 0, masks} is
// header size, width, height, bits, compression, colours used and masks. What is left out is zero
// or empty.
struct Layout {
  Layout(std::uint32_t headerSize, std::int32_t width, std::int32_t height, std::uint32_t bits,
         std::uint32_t compression = 0, std::uint32_t colorsUsed = 0,
         std::vector<std::uint32_t> masks = {}, std::vector<Rgba> palette = {})
      : headerSize(headerSize),
        width(width),
        height(height),
        bits(bits),
        compression(compression),
        colorsUsed(colorsUsed),
        masks(std::move(masks)),
        palette(std::move(palette)) {}
  std::uint32_t headerSize;
  std::int32_t width, height;  // height negative for top-down
  std::uint32_t bits, compression, colorsUsed;
  std::vector<std::uint32_t> masks;  // written inside the header when it has room, else after it
  std::vector<Rgba> palette;
};

// The file for a layout, with data as the pixel bytes.
inline std::vector<std::uint8_t> File(const Layout& l, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> info;
  // The 12-byte header has 16-bit sizes and neither compression nor colour count; the longer ones
  // all begin with the same 40 bytes.
  if (l.headerSize == 12) {
    Put(info, 12, 4), Put(info, l.width, 2), Put(info, l.height, 2), Put(info, 1, 2);
    Put(info, l.bits, 2);
  } else {
    Put(info, l.headerSize, 4), Put(info, l.width, 4), Put(info, l.height, 4), Put(info, 1, 2);
    Put(info, l.bits, 2), Put(info, l.compression, 4), Put(info, data.size(), 4);
    Put(info, 0, 4), Put(info, 0, 4), Put(info, l.colorsUsed, 4), Put(info, 0, 4);
    if (l.headerSize > 40)
      for (std::uint32_t m : l.masks) Put(info, m, 4);
    // A longer header has its masks at offset 40 and is filled up with zeros here. With exactly 40
    // bytes the masks must be added after this line, since the resize would cut them off again.
    info.resize(l.headerSize, 0);
    if (l.headerSize == 40)
      for (std::uint32_t m : l.masks) Put(info, m, 4);
  }
  for (const Rgba& c : l.palette) {
    info.insert(info.end(), {c.b, c.g, c.r});
    // The 12-byte header goes with three-byte palette entries, the others with four, the last one
    // zero.
    if (l.headerSize != 12) info.push_back(0);
  }
  std::vector<std::uint8_t> out = {'B', 'M'};
  // 14 is the length of the file header itself. The last field is where the pixels start, so it
  // counts the masks and the palette, which are part of info by now.
  Put(out, 14 + info.size() + data.size(), 4), Put(out, 0, 4), Put(out, 14 + info.size(), 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Uncompressed rows from a function giving each pixel's bits, padded to four
// bytes, bottom row first unless topDown.
template <typename Value>
std::vector<std::uint8_t> Rows(std::int32_t width, std::int32_t height, std::uint32_t bits,
                               bool topDown, Value value) {
  std::vector<std::uint8_t> data;
  for (std::int32_t i = 0; i < height; ++i) {
    const std::int32_t y = topDown ? i : height - 1 - i;
    // Rounds a row up to whole 32-bit words: five 24-bit pixels are 120 bits, so 4 words or 16
    // bytes, one of them padding.
    std::vector<std::uint8_t> row((width * bits + 31) / 32 * 4, 0);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, y);
      if (bits < 8) {
        // The leftmost pixel takes the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        // The value must fit in its bits, or it would spill into the pixel before it.
        row[x * bits / 8] |= static_cast<std::uint8_t>(v << (8 - bits - x * bits % 8));
      } else {
        for (std::uint32_t b = 0; b < bits / 8; ++b) row[x * bits / 8 + b] = v >> (8 * b);
      }
    }
    data.insert(data.end(), row.begin(), row.end());
  }
  return data;
}

}  // namespace bmp_detail

// Five by three pixels (an odd width, so rows need padding) in every variant.
inline std::vector<BmpFixture> BmpFixtures() {
  using namespace bmp_detail;
  constexpr std::int32_t w = 5, h = 3;
  const std::vector<Rgba> palette = {
      {200, 30, 40}, {10, 220, 90},   {66, 142, 157},  {255, 255, 0}, {0, 0, 255},  {128, 128, 128},
      {1, 2, 3},     {250, 251, 252}, {90, 0, 170},    {33, 66, 99},  {7, 77, 177}, {240, 120, 60},
      {12, 34, 56},  {0, 0, 0},       {255, 255, 255}, {100, 50, 25}};
  // A fixed pattern that stays below colours: x = 4, y = 2 gives 28 + 6 + 8 = 42, entry 10 of 16
  // or entry 0 of 2.
  auto index = [](std::int32_t x, std::int32_t y, std::uint32_t colours) {
    return static_cast<std::uint32_t>(x * 7 + y * 3 + x * y) % colours;
  };
  // Uses the same index as the rows do, so the file and its expected pixels cannot drift apart.
  auto paletted = [&](std::uint32_t colours) {
    std::vector<Rgba> p;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) p.push_back(palette[index(x, y, colours)]);
    return p;
  };
  std::vector<BmpFixture> out;
  auto add = [&](std::string name, const Layout& l, const std::vector<std::uint8_t>& data,
                 std::vector<Rgba> pixels, bool alpha = false) {
    out.push_back({std::move(name), File(l, data), w, h, std::move(pixels), alpha});
  };
  const std::vector<Rgba> two(palette.begin(), palette.begin() + 2);
  const std::vector<Rgba> sixteen(palette.begin(), palette.end());
  for (std::uint32_t bits : {1u, 4u, 8u}) {
    const std::uint32_t colours = bits == 1 ? 2 : 16;
    const auto& pal = bits == 1 ? two : sixteen;
    const auto rows = [&](bool topDown) {
      return Rows(w, h, bits, topDown, [&](int x, int y) { return index(x, y, colours); });
    };
    const std::string b = std::to_string(bits);
    add("palette" + b + ".bmp", {40, w, h, bits, 0, colours, {}, pal}, rows(false),
        paletted(colours));
    // A count of 0 means the full 2^bits entries in this format, yet at 8 bits sixteen are
    // written; the pixels use no index above 15.
    add("palette" + b + "-top-down.bmp", {40, w, -h, bits, 0, 0, {}, pal}, rows(true),
        paletted(colours));
    add("palette" + b + "-os2-core.bmp", {12, w, h, bits, 0, 0, {}, pal}, rows(false),
        paletted(colours));
    add("palette" + b + "-os2-64.bmp", {64, w, h, bits, 0, colours, {}, pal}, rows(false),
        paletted(colours));
  }

  // RLE8: a run, a literal stretch of odd length (padded), an end of row; a
  // delta that skips pixels (they keep colour 0); the end of the image before
  // the top row, which keeps colour 0 too.
  {
    const std::vector<std::uint8_t> data = {3, 2, 0, 3, 4, 5, 6, 0, 0, 0,  // bottom row
                                            1, 1, 0, 2, 3, 0, 1, 7, 0, 1};
    const Rgba p0 = palette[0];
    std::vector<Rgba> want = {
        p0,         p0,         p0,         p0,         p0,  // the top row: never reached
        palette[1], p0,         p0,         p0,         palette[7],
        palette[2], palette[2], palette[2], palette[4], palette[5]};
    // The literal's third pixel (6) is past the row's end and dropped.
    add("rle8.bmp", {40, w, h, 8, 1, 16, {}, sixteen}, data, want);
  }
  // RLE4: runs alternate their two nibbles; literal nibbles padded to words.
  {
    // Five literal nibbles take three bytes, the last half used, so a zero byte follows to make
    // the length even. The top row has no end-of-row code; 0, 1 ends the image at once.
    const std::vector<std::uint8_t> data = {5, 0x12, 0,    0,  // bottom: 1 2 1 2 1
                                            0, 5,    0x34, 0x56, 0x70, 0, 0, 0,  // 3 4 5 6 7
                                            2, 0x9A, 3,    0xBC, 0,    1};       // 9 A B C B
    const auto& p = palette;
    std::vector<Rgba> want = {p[9], p[10], p[11], p[12], p[11], p[3], p[4], p[5],
                              p[6], p[7],  p[1],  p[2],  p[1],  p[2], p[1]};
    add("rle4.bmp", {40, w, h, 4, 2, 16, {}, sixteen}, data, want);
  }

  // Direct colour. 5-bit channels scale to the nearest 8-bit value.
  const std::uint32_t five[] = {0, 1, 15, 16, 31}, six[] = {0, 1, 31, 32, 63};
  // The nearest value to n * 255 / 31, or / 63 for six bits: 15 gives 123.4 and so 123, 16 gives
  // 131.6 and so 132.
  const std::uint8_t five8[] = {0, 8, 123, 132, 255}, six8[] = {0, 4, 125, 130, 255};
  // These pick entries from the tables above. The three formulas differ, so channels that changed
  // places would show.
  auto r5 = [](int x, int y) { return (x + y) % 5; };
  auto g5 = [](int x, int y) { return (x * 2 + y) % 5; };
  auto b5 = [](int x, int y) { return (x + y * 2 + 1) % 5; };
  auto direct = [&](auto value) {
    std::vector<Rgba> p;
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) p.push_back(value(x, y));
    return p;
  };
  {
    const auto want = direct([&](int x, int y) {
      return Rgba{five8[r5(x, y)], five8[g5(x, y)], five8[b5(x, y)]};
    });
    auto p555 = [&](int x, int y) {
      return five[r5(x, y)] << 10 | five[g5(x, y)] << 5 | five[b5(x, y)];
    };
    add("rgb555.bmp", {40, w, h, 16}, Rows(w, h, 16, false, p555), want);
    add("rgb555-bitfields-top-down.bmp", {40, w, -h, 16, 3, 0, {0x7C00, 0x03E0, 0x001F}},
        Rows(w, h, 16, true, p555), want);
  }
  {
    const auto want = direct([&](int x, int y) {
      return Rgba{five8[r5(x, y)], six8[g5(x, y)], five8[b5(x, y)]};
    });
    auto p565 = [&](int x, int y) {
      return five[r5(x, y)] << 11 | six[g5(x, y)] << 5 | five[b5(x, y)];
    };
    add("rgb565.bmp", {40, w, h, 16, 3, 0, {0xF800, 0x07E0, 0x001F}}, Rows(w, h, 16, false, p565),
        want);
    add("rgb565-v5.bmp", {124, w, h, 16, 3, 0, {0xF800, 0x07E0, 0x001F, 0}},
        Rows(w, h, 16, false, p565), want);
  }
  {
    // 4-4-4-4 with alpha, as the alpha bit-fields compression writes it.
    const auto want = direct([&](int x, int y) {
      // Four bits scale by 17, since 15 * 17 = 255. x + y is at most 6, so each value fits its
      // nibble.
      return Rgba{static_cast<std::uint8_t>(17 * x), static_cast<std::uint8_t>(17 * y),
                  static_cast<std::uint8_t>(17 * (x + y)),
                  static_cast<std::uint8_t>(17 * (15 - x))};
    });
    add("argb4444.bmp", {40, w, h, 16, 6, 0, {0x0F00, 0x00F0, 0x000F, 0xF000}},
        Rows(w, h, 16, false,
             [](int x, int y) { return (15 - x) << 12 | x << 8 | y << 4 | (x + y); }),
        want, true);
  }
  auto colour = [](int x, int y) {
    // The largest values are 163, 181, 250 and 240, so the casts lose nothing. Alpha goes from 0
    // at the left to 240 at the right.
    return Rgba{static_cast<std::uint8_t>(40 * x + 3), static_cast<std::uint8_t>(90 * y + 1),
                static_cast<std::uint8_t>(250 - 17 * x * y), static_cast<std::uint8_t>(60 * x)};
  };
  auto opaque = [&](int x, int y) {
    Rgba c = colour(x, y);
    c.a = 255;
    return c;
  };
  auto bgr = [&](int x, int y) {
    const Rgba c = colour(x, y);
    return std::uint32_t{c.b} | c.g << 8 | c.r << 16;
  };
  auto bgra = [&](int x, int y) { return bgr(x, y) | std::uint32_t{colour(x, y).a} << 24; };
  const auto opaqueWant = direct(opaque), alphaWant = direct(colour);
  add("rgb24.bmp", {40, w, h, 24}, Rows(w, h, 24, false, bgr), opaqueWant);
  add("rgb24-v4-top-down.bmp", {108, w, -h, 24}, Rows(w, h, 24, true, bgr), opaqueWant);
  // The fourth byte is zero in all pixels, and opaque is expected, not an invisible picture.
  // argb32.bmp has the same header, but its fourth byte varies and so counts as alpha.
  add("xrgb32.bmp", {40, w, h, 32}, Rows(w, h, 32, false, bgr), opaqueWant);
  add("argb32.bmp", {40, w, h, 32}, Rows(w, h, 32, false, bgra), alphaWant, true);
  add("argb32-v5.bmp", {124, w, h, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      Rows(w, h, 32, false, bgra), alphaWant, true);
  // The same pixel bytes as argb32-v5.bmp; the zero alpha mask alone decides that the fourth byte
  // is ignored.
  add("xrgb32-v5-no-alpha-mask.bmp", {124, w, h, 32, 3, 0, {0xFF0000, 0xFF00, 0xFF, 0}},
      Rows(w, h, 32, false, bgra), opaqueWant);
  // Red in the low byte, alpha in the second: the general path.
  add("rgba32-masks.bmp", {56, w, h, 32, 3, 0, {0xFF, 0xFF0000, 0xFF000000, 0xFF00}},
      Rows(w, h, 32, false,
           [&](int x, int y) {
             const Rgba c = colour(x, y);
             return std::uint32_t{c.r} | c.a << 8 | c.g << 16 | std::uint32_t{c.b} << 24;
           }),
      alphaWant, true);
  return out;
}

}  // namespace monocolor::testing
