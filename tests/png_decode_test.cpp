// The PNG decoder's own inflating and unfiltering against libspng's: the same
// pixels for every colour type, depth and filter, however the image data is
// cut into chunks, and each fault of the image data refused in its own words.
#include <gtest/gtest.h>
#include <monocolor/imageio/png.h>
#include <spng.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "png_chunks.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PngChunkBytes;

constexpr std::uint64_t kMaxPixels = 1u << 24;

struct Picture {
  std::uint32_t width, height;
  int colourType, depth;
  bool interlaced = false;
};

unsigned Channels(int colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

std::size_t RowBytes(const Picture& p) {
  return (std::size_t{p.width} * Channels(p.colourType) * unsigned(p.depth) + 7) / 8;
}

unsigned FilterBytes(const Picture& p) {
  return p.depth < 8 ? 1 : Channels(p.colourType) * unsigned(p.depth) / 8;
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Rows of made-up samples, smooth enough for every filter to matter, each
// filtered as filterOf(y) says, then compressed; a palette file's indices
// run past its palette when the palette is short.
Bytes FilteredRows(const Picture& p, const std::function<int(std::uint32_t y)>& filterOf,
                   std::uint32_t seed) {
  const std::size_t n = RowBytes(p);
  const unsigned bpp = FilterBytes(p);
  std::mt19937 random(seed);
  std::vector<std::uint8_t> prev(n, 0), row(n);
  Bytes out;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::size_t i = 0; i < n; ++i)
      row[i] = static_cast<std::uint8_t>(i * 3 + y * 5 + (random() % 7 == 0 ? random() : 0));
    const int filter = filterOf(y);
    out.push_back(static_cast<std::uint8_t>(filter));
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      const int predictor[] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
      out.push_back(static_cast<std::uint8_t>(row[i] - predictor[filter]));
    }
    prev = row;
  }
  return out;
}

Bytes Compressed(const Bytes& data, int level = 6) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  compress2(out.data(), &size, data.data(), data.size(), level);
  out.resize(size);
  return out;
}

Bytes Header(const Picture& p) {
  Bytes ihdr(13, 0);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(p.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(p.height >> (24 - 8 * i));
  }
  ihdr[8] = static_cast<std::uint8_t>(p.depth);
  ihdr[9] = static_cast<std::uint8_t>(p.colourType);
  ihdr[12] = p.interlaced ? 1 : 0;
  return ihdr;
}

void Append(Bytes& file, const Bytes& more) { file.insert(file.end(), more.begin(), more.end()); }

// The file: IHDR, the chunks given, the stream in IDAT chunks of at most
// idatBytes (an empty IDAT between each two when asked), IEND.
Bytes PngFile(const Picture& p, const std::vector<Bytes>& chunks, const Bytes& stream,
              std::size_t idatBytes, bool emptyIdats = false) {
  Bytes file(std::begin(testing::kPngSignature), std::end(testing::kPngSignature));
  Append(file, PngChunkBytes("IHDR", Header(p)));
  for (const Bytes& c : chunks) Append(file, c);
  for (std::size_t at = 0; at < stream.size(); at += idatBytes) {
    const auto from = stream.begin() + static_cast<std::ptrdiff_t>(at);
    const std::size_t n = std::min(idatBytes, stream.size() - at);
    Append(file, PngChunkBytes("IDAT", Bytes(from, from + static_cast<std::ptrdiff_t>(n))));
    if (emptyIdats) Append(file, PngChunkBytes("IDAT", {}));
  }
  Append(file, PngChunkBytes("IEND", {}));
  return file;
}

// libspng's decoding, in the format the decoder asks of it; empty when it
// fails.
Bytes SpngPixels(const Bytes& file) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  spng_ihdr ihdr;
  spng_trns trns;
  Bytes out;
  if (spng_get_ihdr(ctx, &ihdr) == 0) {
    const bool alpha =
        ihdr.color_type == 4 || ihdr.color_type == 6 || spng_get_trns(ctx, &trns) == 0;
    const bool asStored =
        ihdr.bit_depth == 8 && (ihdr.color_type == 6 || (ihdr.color_type == 2 && !alpha));
    const int format = asStored ? SPNG_FMT_PNG : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    std::size_t size = 0;
    if (spng_decoded_image_size(ctx, format, &size) == 0) {
      out.resize(size);
      if (spng_decode_image(ctx, out.data(), size, format, SPNG_DECODE_TRNS) != 0) out.clear();
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// Our decoding, whole and row by row, which must agree with each other; rows
// once told are the caller's, and changing them changes nothing after.
bool Decode(const Bytes& file, Bytes& pixels, std::string& error) {
  ImageFile whole, rows;
  std::string rowsError;
  DecodeProgress progress;
  std::int32_t told = -1;
  Bytes seen;
  progress.rows = [&](std::int32_t n) {
    EXPECT_GT(n, told);
    Bytes& held = rows.raster.pixels;
    const auto stride = static_cast<std::size_t>(rows.raster.stride());
    const std::size_t from = stride * static_cast<std::size_t>(std::max(told, 0)),
                      to = stride * static_cast<std::size_t>(n);
    seen.insert(seen.end(), held.begin() + from, held.begin() + to);
    std::fill(held.begin() + from, held.begin() + to, 0xA5);
    told = n;
  };
  const bool ok = DecodePng(file, kMaxPixels, whole, error);
  EXPECT_EQ(DecodePng(file, kMaxPixels, rows, rowsError, &progress), ok);
  EXPECT_EQ(rowsError, error);
  EXPECT_EQ(rows.warnings, whole.warnings);
  if (ok) {
    // Interlaced rows are told of only at the end, if at all.
    if (told < 0) seen = rows.raster.pixels;
    EXPECT_EQ(seen, whole.raster.pixels);
  }
  pixels = whole.raster.pixels;
  return ok;
}

int Cycling(std::uint32_t y) { return static_cast<int>(y % 5); }

Bytes Palette(std::size_t entries) {
  Bytes plte;
  for (std::size_t i = 0; i < entries; ++i)
    for (int c = 0; c < 3; ++c) plte.push_back(static_cast<std::uint8_t>(i * 37 + c * 91));
  return PngChunkBytes("PLTE", plte);
}

Bytes Transparency(const Picture& p, std::uint16_t value) {
  Bytes t;
  auto put16 = [&](std::uint16_t v) {
    t.push_back(static_cast<std::uint8_t>(v >> 8));
    t.push_back(static_cast<std::uint8_t>(v));
  };
  if (p.colourType == 0) put16(value);
  if (p.colourType == 2) put16(value), put16(static_cast<std::uint16_t>(value + 3)), put16(value);
  if (p.colourType == 3)
    for (int i = 0; i < 5; ++i) t.push_back(static_cast<std::uint8_t>(40 * i));
  return PngChunkBytes("tRNS", t);
}

TEST(PngAgainstLibspng, PixelsAsLibspngGivesThem) {
  struct Kind {
    int colourType, depth;
  };
  const Kind kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                        {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  const std::uint32_t widths[] = {1, 3, 7, 33};
  for (const Kind& k : kinds) {
    for (std::uint32_t width : widths) {
      const Picture p{width, 11, k.colourType, k.depth};
      const Bytes stream = Compressed(FilteredRows(p, Cycling, width * 100 + k.depth));
      // A short palette, so that some indices run past it.
      const std::size_t entries = k.colourType == 3 ? (1u << k.depth) * 3 / 4 + 1 : 0;
      std::vector<std::vector<Bytes>> chunkSets = {{}};
      if (k.colourType == 3) chunkSets = {{Palette(entries)}, {Palette(entries)}};
      // The transparent colour both one the samples hold and one past them.
      if (k.colourType == 0 || k.colourType == 2)
        chunkSets = {{}, {Transparency(p, 8)}, {Transparency(p, 0x0908)}};
      if (k.colourType == 3) chunkSets[1].push_back(Transparency(p, 0));
      for (const std::vector<Bytes>& chunks : chunkSets) {
        for (const auto& [idatBytes, empty] :
             {std::pair<std::size_t, bool>{1 << 20, false}, {1, false}, {5, true}}) {
          SCOPED_TRACE("type " + std::to_string(k.colourType) + ", " + std::to_string(k.depth) +
                       " bits, " + std::to_string(width) + " wide, " +
                       std::to_string(chunks.size()) + " chunks, IDATs of " +
                       std::to_string(idatBytes));
          const Bytes file = PngFile(p, chunks, stream, idatBytes, empty);
          const Bytes expected = SpngPixels(file);
          ASSERT_FALSE(expected.empty());
          Bytes pixels;
          std::string error;
          ASSERT_TRUE(Decode(file, pixels, error)) << error;
          EXPECT_EQ(pixels, expected);
        }
      }
    }
  }
}

// Rows each of one filter, wide enough for the vectorised loops, at every
// pixel size the filters work on, and tall enough that rows are undone after
// others were told of (and changed by the caller).
TEST(PngAgainstLibspng, EachFilterOnWideRows) {
  const struct {
    int colourType, depth;
  } kinds[] = {{0, 8}, {4, 8}, {2, 8}, {6, 8}, {2, 16}, {6, 16}};
  for (const auto& k : kinds) {
    for (int filter = 0; filter < 5; ++filter) {
      const Picture p{257, 40, k.colourType, k.depth};
      const Bytes file = PngFile(p, {},
                                 Compressed(FilteredRows(
                                     p, [&](std::uint32_t) { return filter; }, 7)),
                                 4096);
      SCOPED_TRACE("type " + std::to_string(k.colourType) + ", " + std::to_string(k.depth) +
                   " bits, filter " + std::to_string(filter));
      Bytes pixels;
      std::string error;
      ASSERT_TRUE(Decode(file, pixels, error)) << error;
      EXPECT_EQ(pixels, SpngPixels(file));
    }
  }
}

// Interlaced files stay libspng's: still the same pixels through DecodePng.
TEST(PngAgainstLibspng, InterlacedFilesAsBefore) {
  const Picture p{13, 9, 2, 8, true};
  // The seven passes, each of its own size.
  const std::uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, dx[] = {8, 8, 4, 4, 2, 2, 1};
  const std::uint32_t y0[] = {0, 0, 4, 0, 2, 0, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
  Bytes raw;
  for (int pass = 0; pass < 7; ++pass) {
    const std::uint32_t w = (p.width - x0[pass] + dx[pass] - 1) / dx[pass];
    const std::uint32_t h = (p.height - y0[pass] + dy[pass] - 1) / dy[pass];
    for (std::uint32_t y = 0; y < h && w > 0; ++y) {
      raw.push_back(0);
      for (std::uint32_t i = 0; i < w * 3; ++i) raw.push_back(static_cast<std::uint8_t>(i + y * 9));
    }
  }
  const Bytes file = PngFile(p, {}, Compressed(raw), 100);
  Bytes pixels;
  std::string error;
  ASSERT_TRUE(Decode(file, pixels, error)) << error;
  EXPECT_EQ(pixels, SpngPixels(file));
}

// Faults of the image data: each refused with its cause, or the picture kept
// where what is wrong lies past its rows.
TEST(PngAgainstLibspng, FaultsOfTheImageData) {
  const Picture p{20, 30, 2, 8};
  const Bytes rows = FilteredRows(p, Cycling, 3);
  const Bytes stream = Compressed(rows);
  const Bytes good = PngFile(p, {}, stream, 64);
  auto edited = [&](auto edit) {
    Bytes s = stream;
    edit(s);
    return PngFile(p, {}, s, 64);
  };
  auto withRows = [&](auto edit) {
    Bytes r = rows;
    edit(r);
    return PngFile(p, {}, Compressed(r), 64);
  };
  const std::size_t scanline = RowBytes(p) + 1;
  // The last IDAT chunk with a wrong CRC, and one in the middle.
  auto damagedCrc = [&](std::size_t fromEnd) {
    Bytes f = good;
    f[f.size() - 12 - fromEnd - 1] ^= 1;
    return f;
  };
  Bytes trailing = stream;
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes adlerApart(stream.begin(), stream.end() - 4);
  Bytes noAdler = adlerApart;
  Bytes file = PngFile(p, {}, adlerApart, 64);
  file.resize(file.size() - 12);  // IEND off: the Adler-32 goes in an IDAT of its own
  Append(file, PngChunkBytes("IDAT", Bytes(stream.end() - 4, stream.end())));
  Append(file, PngChunkBytes("IEND", {}));
  const Bytes wrongAdler = edited([](Bytes& s) { s.back() ^= 1; });
  Bytes withoutEnd = PngFile(p, {}, noAdler, 64);
  // Rows and then more: a second zlib stream's worth of rows after the first.
  Bytes longer = rows;
  longer.insert(longer.end(), rows.begin(), rows.end());
  const struct {
    const char* what;
    Bytes file;
    const char* error;  // nullptr: decoded as libspng decodes it
  } cases[] = {
      {"a sound file", good, nullptr},
      {"the Adler-32 in an IDAT of its own", file, nullptr},
      {"a stream that stops before its Adler-32", withoutEnd, nullptr},
      {"a stream going on past the rows", PngFile(p, {}, Compressed(longer), 64), nullptr},
      {"bytes after the stream", PngFile(p, {}, trailing, 64), nullptr},
      {"a first row with filter 5", withRows([](Bytes& r) { r[0] = 5; }),
       "corrupt PNG file: a row with an unknown filter"},
      {"a later row with filter 255", withRows([&](Bytes& r) { r[7 * scanline] = 255; }),
       "corrupt PNG file: a row with an unknown filter"},
      {"the last row with filter 5", withRows([&](Bytes& r) { r[29 * scanline] = 5; }),
       "corrupt PNG file: a row with an unknown filter"},
      {"rows short of the picture",
       PngFile(p, {}, Compressed(Bytes(rows.begin(), rows.end() - 1)), 64),
       "corrupt PNG file: the image data ends before the last row"},
      {"image data that is no zlib stream", edited([](Bytes& s) { s[0] = 0x79; }),
       "corrupt PNG file: the image data does not inflate"},
      {"a wrong Adler-32", wrongAdler, "corrupt PNG file: the image data does not inflate"},
      {"a damaged IDAT chunk in the middle", damagedCrc(40),
       "corrupt PNG file: a chunk's checksum is wrong"},
      {"the last IDAT chunk damaged", damagedCrc(0),
       "corrupt PNG file: a chunk's checksum is wrong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes pixels;
    std::string error;
    const bool ok = Decode(c.file, pixels, error);
    if (c.error == nullptr) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(pixels, SpngPixels(c.file));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
}

// Cut anywhere in the image data that holds rows, a file is refused as
// truncated; cut after them, it keeps its picture.
TEST(PngAgainstLibspng, CutShort) {
  const Picture p{9, 12, 0, 8};
  const Bytes stream = Compressed(FilteredRows(p, Cycling, 5));
  const Bytes file = PngFile(p, {}, stream, 16);
  const std::size_t idatStart = 8 + 25, end = file.size() - 12;
  for (std::size_t cut = idatStart; cut < end; cut += 3) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(file.size()));
    const Bytes cutFile(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
    Bytes pixels;
    std::string error;
    // libspng reads no further than the chunk where the rows end.
    const Bytes expected = SpngPixels(cutFile);
    EXPECT_EQ(Decode(cutFile, pixels, error), !expected.empty());
    if (expected.empty())
      EXPECT_EQ(error, "truncated PNG file");
    else
      EXPECT_EQ(pixels, expected);
  }
}

}  // namespace
}  // namespace monocolor
