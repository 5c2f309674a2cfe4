// PNG and JPEG decoders against hostile and damaged metadata: the cause of a
// failure in words, the picture kept when only metadata is broken, and XMP
// too large for one JPEG segment.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace monocolor {
namespace {

constexpr std::uint64_t kMaxPixels = 1u << 24;
using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

void AppendU32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes Chunk(std::string_view type, std::string_view data) {
  Bytes out;
  AppendU32(out, static_cast<std::uint32_t>(data.size()));
  Append(out, type);
  Append(out, data);
  AppendU32(out, static_cast<std::uint32_t>(crc32(0, out.data() + 4, 4 + data.size())));
  return out;
}

std::string Compressed(std::string_view data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(data.data()), data.size(), 1);
  out.resize(size);
  return out;
}

// A 5 x 3 RGB picture (16-bit when asked) with chunks before and after its
// image data.
struct PngParts {
  Bytes before = {}, after = {};
  int depth = 8;
};

Bytes Png(const PngParts& parts) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::string ihdr;
  for (std::uint32_t v : {5u, 3u})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(v >> shift);
  ihdr += {static_cast<char>(parts.depth), 2, 0, 0, 0};
  Append(file, std::string_view(reinterpret_cast<const char*>(Chunk("IHDR", ihdr).data()), 25));
  std::string rows;
  for (int y = 0; y < 3; ++y) {
    rows += '\0';
    for (int i = 0; i < 5 * 3 * parts.depth / 8; ++i) rows += static_cast<char>(40 * i + 7 * y);
  }
  file.insert(file.end(), parts.before.begin(), parts.before.end());
  const Bytes idat = Chunk("IDAT", Compressed(rows));
  file.insert(file.end(), idat.begin(), idat.end());
  file.insert(file.end(), parts.after.begin(), parts.after.end());
  const Bytes iend = Chunk("IEND", "");
  file.insert(file.end(), iend.begin(), iend.end());
  return file;
}

Bytes TextChunks(int n, std::string_view keyword = "Key") {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    const Bytes c = Chunk("tEXt", std::string(keyword) + std::to_string(i) + '\0' + "value");
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What a decode gives; the row-by-row decode must give the same.
struct Decoded {
  bool ok = false;
  std::string error;
  ImageFile image;
};

Decoded Decode(const Bytes& file) {
  Decoded whole;
  whole.ok = DecodeImageFile(file, kMaxPixels, whole.image, whole.error);
  ImageFile image;
  std::string error;
  DecodeProgress progress;
  progress.rows = [](std::int32_t) {};
  const bool ok = DecodeImageFile(file, kMaxPixels, image, error, &progress);
  EXPECT_EQ(ok, whole.ok);
  EXPECT_EQ(error, whole.error);
  EXPECT_EQ(image.warnings, whole.image.warnings);
  if (ok && whole.ok) {
    EXPECT_EQ(image.raster.pixels, whole.image.raster.pixels);
    EXPECT_TRUE((progress.metadataAfterPixels ? progress.after : image.metadata) ==
                whole.image.metadata);
  }
  return whole;
}

TEST(PngFailures, SayTheFirstCause) {
  const Bytes good = Png({TextChunks(2)});
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };
  Bytes badData = Png({});
  badData[33 + 8] ^= 0xFF;  // the zlib header of the image data
  const struct {
    const char* what;
    Bytes file;
    const char* says;
  } cases[] = {
      {"cut in the text before the pixels", cut(50), "truncated PNG file"},
      {"cut in the image data", cut(good.size() - 20), "truncated PNG file"},
      {"image data that is no zlib stream", badData, "the image data does not inflate"},
      {"an unknown critical chunk", Png({Chunk("QUUX", "x")}), "critical chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find(c.says), std::string::npos) << d.error;
    EXPECT_EQ(d.error.find("non-recoverable"), std::string::npos) << d.error;
  }
}

// Faults in metadata cost that metadata, with one warning each, never the
// picture.
TEST(PngMetadata, FaultsLeaveOutOnlyTheMetadata) {
  Bytes badCrc = Chunk("tEXt", std::string("Bad") + '\0' + "text");
  badCrc.back() ^= 1;
  const std::string bomb = Compressed(std::string(80u << 20, 'a'));
  const struct {
    const char* what;
    Bytes file;
    std::size_t texts;
    const char* warning;
  } cases[] = {
      {"3000 text chunks", Png({TextChunks(3000)}), 1000,
       "more than 1000 text chunks: the first 1000 kept"},
      {"3000 after the pixels", Png({TextChunks(600), TextChunks(2400, "After")}), 1000,
       "more than 1000 text chunks: the first 1000 kept"},
      {"990 text chunks", Png({TextChunks(990)}), 990, nullptr},
      {"a text that inflates to 80 MB", Png({Chunk("zTXt", "Bomb" + std::string(2, '\0') + bomb)}),
       0, "text and profiles that inflate past 64 MB in all: the rest left out"},
      {"a text chunk with a wrong checksum", Png({badCrc + TextChunks(1)}), 1,
       "a damaged tEXt chunk (its checksum is wrong), left out"},
      {"a text chunk with no keyword", Png({Chunk("tEXt", std::string(1, '\0') + "text")}), 0,
       "a text chunk without a valid keyword, left out"},
      {"an ICC profile that does not inflate",
       Png({Chunk("iCCP", std::string("ICC") + '\0' + '\0' + "not zlib") + TextChunks(1)}), 1,
       "an ICC profile that does not inflate, left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.raster.width, 5);
    EXPECT_EQ(d.image.metadata.text.size(), c.texts);
    EXPECT_TRUE(d.image.metadata.iccProfile.empty());
    if (c.warning == nullptr)
      EXPECT_TRUE(d.image.warnings.empty());
    else
      EXPECT_EQ(d.image.warnings, std::vector<std::string>{c.warning});
  }
  // The first ones kept, in order.
  const Decoded d = Decode(Png({TextChunks(3000)}));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.image.metadata.text.front().first, "Key0");
  EXPECT_EQ(d.image.metadata.text.back().first, "Key999");
}

TEST(PngMetadata, SoundChunksAreAllRead) {
  std::string icc = "profile bytes";
  const Bytes file =
      Png({Chunk("iCCP", "ICC" + std::string(2, '\0') + Compressed(icc)) +
               Chunk("pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\x01", 9)) +
               Chunk("zTXt", "Long" + std::string(2, '\0') + Compressed("long text")),
           Chunk("iTXt", std::string("Title\0\0\0en\0Titel\0caf\xc3\xa9", 22)) +
               Chunk("eXIf", std::string("MM\0*\0\0\0\x08", 8))});
  const Decoded d = Decode(file);
  ASSERT_TRUE(d.ok) << d.error;
  const ImageMetadata& m = d.image.metadata;
  EXPECT_EQ(std::string(m.iccProfile.begin(), m.iccProfile.end()), icc);
  EXPECT_EQ(m.xPixelsPerMetre, 2835);
  EXPECT_EQ(m.exif.size(), 8u);
  using Text = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(m.text, (Text{{"Long", "long text"}, {"Title", "caf\xc3\xa9"}}));
  EXPECT_TRUE(d.image.warnings.empty());
}

TEST(PngMetadata, WarnsOfFramesAndDepthLeftOut) {
  std::string actl;
  for (std::uint32_t v : {3u, 0u})
    for (int shift = 24; shift >= 0; shift -= 8) actl += static_cast<char>(v >> shift);
  const struct {
    const char* what;
    Bytes file;
    std::vector<std::string> warnings;
  } cases[] = {
      {"three frames", Png({Chunk("acTL", actl)}), {"only the first of 3 frames is written"}},
      {"one frame", Png({Chunk("acTL", std::string("\0\0\0\1\0\0\0\0", 8))}), {}},
      {"16 bits", Png({{}, {}, 16}), {"16-bit channels written as 8-bit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.warnings, c.warnings);
  }
}

}  // namespace
}  // namespace monocolor
