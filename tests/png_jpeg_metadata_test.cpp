// PNG and JPEG decoders against hostile and damaged metadata: the cause of a
// failure in words, the picture kept when only metadata is broken, and XMP
// too large for one JPEG segment.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "decode_both_ways.h"
#include "png_chunks.h"

namespace monocolor {
namespace {

// Builds small files byte by byte in memory, damages or extends one part of them, and compares the
// decoder's result, error and warnings with a table of expected ones. Png joins ready-made chunks
// around generated pixels, while WithSegments slips segments into a JPEG that the project's own
// encoder wrote. Both kinds of file go through Decode, which passes the pixel limit below.
// Expected warnings are compared as whole lists, so an extra warning fails a test as surely as a
// missing one. The tests share constants but no changing state, so they can run in any order.
constexpr std::uint64_t kMaxPixels = 1u << 24;
using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

// The data is a view with a length, so zero bytes inside a std::string survive. A bare literal
// would end at its first zero, which is why callers build such data with explicit lengths or by
// adding '\0'.
Bytes Chunk(std::string_view type, std::string_view data) {
  return testing::PngChunkBytes(type, Bytes(data.begin(), data.end()));
}

std::string Compressed(std::string_view data) {
  // compressBound gives the worst case, so compress2 has room. It then overwrites size with the
  // bytes really used, and the string is cut to that.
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
  // Whole chunks, with length, type and checksum, laid end to end. Png copies them in unchanged,
  // so a damaged chunk stays damaged.
  Bytes before = {}, after = {};
  int depth = 8;
};

Bytes Png(const PngParts& parts) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::string ihdr;
  // Width 5 and height 3 as four bytes each, highest byte first, as PNG stores its integers.
  for (std::uint32_t v : {5u, 3u})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(v >> shift);
  // After the depth: colour type 2 (RGB), then compression, filter and interlace methods, all 0.
  ihdr += {static_cast<char>(parts.depth), 2, 0, 0, 0};
  // 25 bytes are the whole chunk: 4 of length, 4 of type, 13 of data and 4 of checksum. The
  // temporary chunk lives until the statement ends, so the view into it holds while Append copies.
  Append(file, std::string_view(reinterpret_cast<const char*>(Chunk("IHDR", ihdr).data()), 25));
  std::string rows;
  for (int y = 0; y < 3; ++y) {
    // Each row starts with its filter type, 0 for none, so the bytes that follow are plain
    // samples.
    rows += '\0';
    // 15 bytes a row at 8 bits, 30 at 16. Values wrap past 255: i = 7 in row 0 gives 280, stored
    // as 24.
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
    // Keywords are numbered from 0 (Key0, Key1), so a test can tell which chunks were kept and in
    // what order. The zero byte ends the keyword.
    const Bytes c = Chunk("tEXt", std::string(keyword) + std::to_string(i) + '\0' + "value");
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using testing::Decoded;

Decoded Decode(const Bytes& file) { return testing::DecodeBothWays(file, kMaxPixels); }

TEST(PngFailures, SayTheFirstCause) {
  const Bytes good = Png({TextChunks(2)});
  // Signature and IHDR take 33 bytes and the first text chunk 22, up to 55, so a cut at 50 falls
  // inside that chunk's data. Cutting 20 from the end takes the 12 bytes of IEND and the last 8 of
  // IDAT: its checksum and the final 4 bytes of the zlib stream.
  auto cut = [&](std::size_t n) { return Bytes(good.begin(), good.begin() + n); };
  Bytes badData = Png({});
  // With no chunks before it, IDAT starts at 33, and 8 more bytes pass its length and type. The
  // chunk's checksum is not renewed, so it no longer matches either, yet the error expected is
  // about inflating.
  badData[33 + 8] ^= 0xFF;  // the zlib header of the image data
  // In PNG an upper-case first letter marks a chunk as critical, so QUUX may not be skipped as an
  // unknown ancillary chunk could be.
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
    // A message with this phrase fails even if it also names the cause.
    EXPECT_EQ(d.error.find("non-recoverable"), std::string::npos) << d.error;
  }
}

// Faults in metadata cost that metadata, with one warning each, never the
// picture.
TEST(PngMetadata, FaultsLeaveOutOnlyTheMetadata) {
  Bytes badCrc = Chunk("tEXt", std::string("Bad") + '\0' + "text");
  // The last byte belongs to the checksum. Length and type stay right, so the reader can still
  // find the next chunk, and the case expects the sound text after it to be kept.
  badCrc.back() ^= 1;
  // 80 MiB of one letter packs into a small chunk, so the limit is passed by what inflates, not by
  // the size of the file. One such text alone exceeds the 64 MB named in the warning.
  const std::string bomb = Compressed(std::string(80u << 20, 'a'));
  Bytes noEnd = Png({{}, TextChunks(1)});
  // 12 bytes are the whole of IEND and 4 the text chunk's checksum. The text itself is complete
  // but can't be verified, and the case expects it to be dropped.
  noEnd.resize(noEnd.size() - 12 - 4);  // no IEND, the text chunk cut
  const struct {
    const char* what;
    Bytes file;
    // The limit of 1000 counts chunks on both sides of the pixels together: 600 before and 2400
    // after still give 1000.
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
      {"cut after the pixels", noEnd, 0,
       "the file ends early: whatever followed the pixels left out"},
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
  // The two zero bytes after a name in iCCP and zTXt end the name and give compression method 0.
  // In pHYs, 0x0b13 is 2835 pixels per metre, and the last byte sets the metre as unit. Explicit
  // lengths keep the zeros inside literals: the iTXt data is 22 bytes, with its compression flag
  // and method, language and translated keyword before the text.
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
  // File order, across the pixels: the zTXt comes before them, the iTXt after. The language and
  // the translated keyword leave no trace in the result.
  EXPECT_EQ(m.text, (Text{{"Long", "long text"}, {"Title", "caf\xc3\xa9"}}));
  EXPECT_TRUE(d.image.warnings.empty());
}

TEST(PngMetadata, WarnsOfFramesAndDepthLeftOut) {
  // acTL holds the number of frames, here 3, and the number of plays, 0 for endless. The file has
  // no other frame chunks, so the warning must come from this count.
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

// A 40 x 24 JPEG of ours, and segments put in after its SOI marker.
Bytes Jpeg(const ImageMetadata& metadata = {}) {
  ImageFile image;
  image.raster = {40, 24, PixelLayout::RGB, {}};
  // The largest values are 39 * 6 = 234 and 23 * 10 = 230, so the gradients never wrap.
  for (int i = 0; i < 40 * 24; ++i)
    image.raster.pixels.insert(image.raster.pixels.end(),
                               {std::uint8_t(i % 40 * 6), std::uint8_t(i / 40 * 10), 99});
  image.metadata = metadata;
  Bytes file;
  std::string error;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(EncodeJpeg(image, {}, file, error)) << error;
  return file;
}

struct Segment {
  int marker;
  std::string data;
};

Bytes WithSegments(Bytes jpeg, const std::vector<Segment>& segments) {
  Bytes add;
  for (const Segment& s : segments) {
    // A segment's length counts its own two bytes but not the marker. Data must stay within 65533
    // bytes, or the length no longer fits its 16 bits.
    const std::size_t length = s.data.size() + 2;
    add.insert(add.end(),
               {0xFF, static_cast<std::uint8_t>(s.marker), static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length)});
    Append(add, s.data);
  }
  // Right after the two bytes of SOI, so these come before the encoder's own segments and in the
  // order listed.
  jpeg.insert(jpeg.begin() + 2, add.begin(), add.end());
  return jpeg;
}

// The segments of a JPEG file before its image data, by marker.
std::vector<Segment> SegmentsOf(const Bytes& jpeg) {
  std::vector<Segment> out;
  // Starts past SOI and stops at the start of scan (0xDA), where the entropy-coded data follows.
  // Lengths are taken as they stand, so the input must be a whole, well-formed JPEG.
  for (std::size_t p = 2; p + 4 <= jpeg.size() && jpeg[p] == 0xFF && jpeg[p + 1] != 0xDA;) {
    const std::size_t length = std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3];
    out.push_back({jpeg[p + 1], std::string(jpeg.begin() + p + 4, jpeg.begin() + p + 2 + length)});
    p += 2 + length;
  }
  return out;
}

Segment Icc(int sequence, int count, std::string_view part) {
  // APP2 data: a 12-byte tag with its closing zero, the piece's number counted from 1, the number
  // of pieces, then the piece.
  return {0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) +
                    static_cast<char>(count) + std::string(part)};
}

TEST(JpegMetadata, ABrokenIccProfileCostsOnlyTheProfile) {
  const std::string warning = "an ICC profile in segments missing or out of order, left out";
  // Pieces are joined by number, not by place in the file. The numbers must run from 1 to one
  // agreed count without gaps or repeats, or the whole profile goes, not just the odd piece.
  const struct {
    const char* what;
    std::vector<Segment> segments;
    const char* profile;  // nullptr: left out with the warning
  } cases[] = {
      {"in order", {Icc(1, 2, "first "), Icc(2, 2, "second")}, "first second"},
      {"in reverse order, numbered right",
       {Icc(2, 2, "second"), Icc(1, 2, "first ")},
       "first second"},
      {"a number past the count", {Icc(1, 2, "first "), Icc(3, 2, "third")}, nullptr},
      {"one of two missing", {Icc(1, 2, "first ")}, nullptr},
      {"the same number twice", {Icc(1, 2, "first "), Icc(1, 2, "again")}, nullptr},
      {"counts that differ", {Icc(1, 2, "first "), Icc(2, 3, "second")}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(WithSegments(Jpeg(), c.segments));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.raster.width, 40);
    const auto& icc = d.image.metadata.iccProfile;
    if (c.profile != nullptr) {
      EXPECT_EQ(std::string(icc.begin(), icc.end()), c.profile);
      EXPECT_TRUE(d.image.warnings.empty());
    } else {
      EXPECT_TRUE(icc.empty());
      EXPECT_EQ(d.image.warnings, std::vector<std::string>{warning});
    }
  }
}

TEST(JpegMetadata, AJfifHeaderOfAnUnknownVersionIsReadAsItCan) {
  Bytes jpeg = Jpeg();
  // SOI, the APP0 marker and its length take 6 bytes, and the tag 5 more. This makes sure that
  // byte 11, changed next, is the major version.
  ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
  jpeg[11] = 2;  // version 2.01
  const Decoded d = Decode(jpeg);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.image.warnings,
            std::vector<std::string>{"a JFIF header of an unknown version, read as 1.x"});
}

TEST(JpegMetadata, DamagedPixelDataIsStillRefused) {
  const Bytes good = Jpeg();
  Bytes noise = good;
  // The last two bytes, the EOI marker, are spared, so the file still ends as a JPEG should and
  // the damage lies before that. The other file has the opposite fault: sound bytes, but no end.
  for (std::size_t i = noise.size() - 200; i < noise.size() - 2; ++i) noise[i] ^= 0x5A;
  for (const Bytes& file : {Bytes(good.begin(), good.end() - 100), noise}) {
    const Decoded d = Decode(file);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find("JPEG"), std::string::npos) << d.error;
  }
}

// About 90 KB of description: more than one APP1 segment holds.
std::string LargeXmp() {
  std::string xmp =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
  // The numbers make every keyword differ, so a lost or swapped piece would show when the text is
  // compared. 90000 bytes is well past the 65533 that one segment can hold.
  for (int i = 0; xmp.size() < 90000; ++i)
    xmp += "<rdf:li>keyword number " + std::to_string(i) + "</rdf:li>";
  xmp +=
      "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  return xmp;
}

// The lengths count the zero byte that ends each name. It is part of the match and of the offset
// where the payload starts.
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kExtension{"http://ns.adobe.com/xmp/extension/\0", 35};

TEST(JpegXmp, ALargeDescriptionIsSplitAndReadWhole) {
  ImageMetadata metadata;
  metadata.xmp = LargeXmp();
  const Bytes jpeg = Jpeg(metadata);
  // A standard packet within one segment that points to the rest, and the
  // rest in pieces under the same digest.
  std::string standard, guid;
  std::size_t pieces = 0, length = 0;
  for (const Segment& s : SegmentsOf(jpeg)) {
    if (s.marker != 0xE1) continue;
    if (s.data.starts_with(kXmpHeader)) standard = s.data.substr(kXmpHeader.size());
    if (!s.data.starts_with(kExtension)) continue;
    ++pieces;
    if (guid.empty()) guid = s.data.substr(kExtension.size(), 32);
    EXPECT_EQ(s.data.substr(kExtension.size(), 32), guid);
    // 40 bytes follow the name in each piece: 32 of digest, 4 for the full length and 4 for the
    // offset. What remains is XMP text.
    length += s.data.size() - kExtension.size() - 40;
  }
  EXPECT_NE(standard.find("xmpNote:HasExtendedXMP=\"" + guid + "\""), std::string::npos);
  // After its 75 bytes of headers a piece can hold 65458, so more than 89000 bytes need two. That
  // total also shows that nearly all of the text moved out of the standard packet.
  EXPECT_EQ(pieces, 2u);
  EXPECT_GT(length, 89000u);

  const Decoded d = Decode(jpeg);
  ASSERT_TRUE(d.ok) << d.error;
  // Byte for byte, so reading must also take away the pointer that writing added.
  EXPECT_EQ(d.image.metadata.xmp, metadata.xmp);
  EXPECT_TRUE(d.image.warnings.empty());
  // Through JPEG again, and through each format that holds XMP and back.
  for (FileFormat format :
       {FileFormat::Jpeg, FileFormat::Png, FileFormat::Tiff, FileFormat::Webp}) {
    SCOPED_TRACE(FormatName(format));
    std::vector<std::uint8_t> file, back;
    std::string error;
    ASSERT_TRUE(EncodeImageFile(d.image, format, {}, file, error)) << error;
    ImageFile between;
    ASSERT_TRUE(DecodeImageFile(file, kMaxPixels, between, error)) << error;
    EXPECT_EQ(between.metadata.xmp, metadata.xmp);
    // The packet read from the other format is split afresh here, so a format that changed or
    // shortened it would be caught before and after.
    ASSERT_TRUE(EncodeImageFile(between, FileFormat::Jpeg, {}, back, error)) << error;
    const Decoded again = Decode(back);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.image.metadata.xmp, metadata.xmp);
  }
}

// As a toolkit writes it: properties in the standard packet too, the
// extension's digest its MD5 (made apart), its pieces in any order.
constexpr std::string_view kToolkitGuid = "178D9C6246658AE526EFC55B39496EB1";

std::string ToolkitExtension() {
  std::string history;
  // 2000 times 6 characters make 12000. kToolkitGuid is the digest of this exact text: changing a
  // single byte of the packet calls for a new digest.
  for (int i = 0; i < 2000; ++i) history += "step; ";
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
         "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"><rdf:Description rdf:about=\"\" "
         "photoshop:History=\"" +
         history + "\"/></rdf:RDF></x:xmpmeta>";
}

Segment ExtensionPiece(std::string_view guid, std::string_view ext, std::size_t offset,
                       std::size_t size) {
  std::string data(kExtension);
  data += guid;
  // The first number is the length of the whole extension, the same in all its pieces, and the
  // second is where this piece belongs. Both are four bytes, highest first.
  for (std::size_t v : {ext.size(), offset})
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(v >> shift);
  // substr stops at the end of ext, so a caller can ask for ext.size() bytes to get all that is
  // left after offset.
  data += ext.substr(offset, size);
  return {0xE1, data};
}

TEST(JpegXmp, AToolkitsSplitIsMergedIntoOnePacket) {
  const std::string ext = ToolkitExtension();
  const std::string standard =
      std::string(kXmpHeader) +
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n <rdf:Description "
      "rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jpeg\"\n   "
      "xmpNote:HasExtendedXMP=\"" +
      std::string(kToolkitGuid) + "\"/>\n</rdf:RDF></x:xmpmeta>";
  const Segment first = ExtensionPiece(kToolkitGuid, ext, 0, 5000),
                rest = ExtensionPiece(kToolkitGuid, ext, 5000, ext.size());
  // The whole extension in one piece, complete but under a name that the standard packet does not
  // mention.
  const Segment wrongDigest = ExtensionPiece(std::string(32, 'A'), ext, 0, ext.size());
  // In reverse order, a piece arrives before the packet that names its digest, so pieces have to
  // be held until all segments are read. With the first piece missing, bytes 0 to 4999 are a gap,
  // and the rest is dropped too.
  const struct {
    const char* what;
    std::vector<Segment> segments;
    const char* warning;  // nullptr: merged
  } cases[] = {
      {"pieces in order", {{0xE1, standard}, first, rest}, nullptr},
      {"pieces in reverse order", {rest, {0xE1, standard}, first}, nullptr},
      {"a piece missing", {{0xE1, standard}, rest}, "extended XMP with pieces missing, left out"},
      {"no pieces", {{0xE1, standard}}, "extended XMP missing, left out"},
      {"pieces of another digest",
       {{0xE1, standard}, wrongDigest},
       "extended XMP missing, left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(WithSegments(Jpeg(), c.segments));
    ASSERT_TRUE(d.ok) << d.error;
    const std::string& xmp = d.image.metadata.xmp;
    // The pointer goes whether or not the merge worked, since the packet handed back must not
    // refer to an extension that is no longer beside it.
    EXPECT_EQ(xmp.find("HasExtendedXMP"), std::string::npos) << xmp.substr(0, 400);
    EXPECT_NE(xmp.find("dc:format=\"image/jpeg\""), std::string::npos);
    if (c.warning == nullptr) {
      EXPECT_TRUE(d.image.warnings.empty());
      EXPECT_NE(xmp.find("photoshop:History=\"step; step; "), std::string::npos);
      EXPECT_NE(xmp.find("xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\""),
                std::string::npos);
      // One packet: one x:xmpmeta, one rdf:RDF.
      EXPECT_EQ(xmp.find("<x:xmpmeta"), xmp.rfind("<x:xmpmeta"));
      // First and last match agree when there is at most one. A second element would mean the
      // packets were pasted together, not merged.
      EXPECT_EQ(xmp.find("<rdf:RDF"), xmp.rfind("<rdf:RDF"));
    } else {
      EXPECT_EQ(d.image.warnings, std::vector<std::string>{c.warning});
      EXPECT_EQ(xmp.find("photoshop:History"), std::string::npos);
    }
  }
  // The same pieces under a digest they do not have.
  std::string misnamed = standard;
  // Packet and piece now agree on the name, so the extension is found, and the digest check itself
  // has to refuse it. In the table's last case the names differ, so it counts as missing.
  misnamed.replace(misnamed.find(kToolkitGuid), 32, std::string(32, 'A'));
  const Decoded d = Decode(WithSegments(Jpeg(), {{0xE1, misnamed}, wrongDigest}));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.image.warnings,
            std::vector<std::string>{"extended XMP that does not match its digest, left out"});
}

// A crafted hostile file, kept as a regression file: its extended XMP's
// pieces out of order are put back in order (its warnings, and those of
// the others, are in fuzz/regressions/MANIFEST).
TEST(PngJpegRegressions, HostileMetadataCostsOnlyItself) {
  const std::filesystem::path dir = MONOCOLOR_REGRESSIONS;
  Bytes file;
  std::string error;
  ASSERT_TRUE(ReadFile(dir / "jpeg-extended-xmp-pieces-out-of-order.jpg", file, error)) << error;
  const Decoded d = Decode(file);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_NE(d.image.metadata.xmp.find("ps:History=\"one; two; three\""), std::string::npos);
}

}  // namespace
}  // namespace monocolor
