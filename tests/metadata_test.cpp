// Metadata through the command: what survives each format pair, and what
// --auto-orient and --strip do to it.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/two_tone_pass.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "photo_fixture.h"
#include "png_chunks.h"

namespace monocolor {
namespace {

using namespace monocolor::testing;

// A TIFF structure as EXIF blocks hold it: IFD0 with the orientation and the
// artist "Ann".
Bytes Exif(int orientation, bool bigEndian = false) {
  // The byte order mark comes first, and the Put16 and Put32 calls take the same flag, so the
  // header and the entries agree with it. The block is 38 bytes: 8 of header, 2 for the entry
  // count, two entries of 12 and 4 for the next directory's offset.
  Bytes b = bigEndian ? Of("MM") : Of("II");
  Put16(b, 42, bigEndian);
  // The first directory starts at offset 8, right behind this header. Anything added in front of
  // it would need another offset here.
  Put32(b, 8, bigEndian);
  Put16(b, 2, bigEndian);  // entries
  Put16(b, 0x0112, bigEndian), Put16(b, 3, bigEndian), Put32(b, 1, bigEndian);
  // A SHORT fills only the first two bytes of the four-byte value field. Writing the value and
  // then a zero as two SHORTs puts it there in both byte orders, which one Put32 would not do for
  // big-endian.
  Put16(b, static_cast<unsigned>(orientation), bigEndian), Put16(b, 0, bigEndian);
  Put16(b, 0x013B, bigEndian), Put16(b, 2, bigEndian), Put32(b, 4, bigEndian);
  // Four bytes, the closing zero included, fit the value field, so the name stands in the entry
  // itself and no offset is needed. A longer name would have to go behind the directory.
  b.insert(b.end(), {'A', 'n', 'n', 0});
  Put32(b, 0, bigEndian);  // no IFD1
  return b;
}

std::string Xmp(int orientation) {
  // The tests compare this packet as a whole, Xmp(6) or Xmp(1), so the command may change the
  // orientation digit and nothing around it.
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
         "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation=\"" +
         std::to_string(orientation) + "\"/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// What the command adds to what it writes: the mark of the map it applied
// (--dark #201040's unless said otherwise) and its name as EXIF Software.
const RecolourMark kDarkMark{"0:#201040,255:#FFFFFF", "100"};
const RecolourMark kGreyMark{"0:#000000,255:#FFFFFF", "100"};

std::string Marked(std::string xmp, const RecolourMark& mark = kDarkMark) {
  EXPECT_TRUE(SetXmpMark(xmp, mark));
  return xmp;
}

Bytes MarkedExif(Bytes exif) {
  EXPECT_TRUE(SetExifSoftware(exif, MarkSoftware()));
  return exif;
}

Bytes Deflate(const Bytes& data) {
  // compressBound gives the largest size the result can have, so compress has room enough. It
  // takes size as the capacity and sets it to the length written, to which the vector is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

// Files as other programs write them: chunks and segments put in by hand
// after the header of a file with none.
Bytes WithPngChunks(const Bytes& png, const std::vector<std::pair<std::string, Bytes>>& chunks) {
  std::vector<PngChunk> all = PngChunks(png);
  std::vector<PngChunk> added;
  for (const auto& [type, data] : chunks) added.push_back({type, data});
  // Right behind IHDR the chunks stand before the image data, where PNG requires iCCP and pHYs to
  // be. They keep the order of the list, which decides the order in which text is expected back.
  all.insert(all.begin() + 1, added.begin(), added.end());  // after IHDR
  return PngFile(all);
}

Bytes WithJpegSegments(Bytes jpeg, const std::vector<std::pair<int, Bytes>>& segments) {
  Bytes extra;
  for (const auto& [marker, data] : segments) {
    extra.insert(extra.end(), {0xFF, static_cast<std::uint8_t>(marker)});
    // A JPEG segment's length is big-endian and counts its own two bytes but not the marker. Since
    // it has 16 bits, data may hold at most 65533 bytes.
    Put16(extra, static_cast<unsigned>(data.size() + 2), true);
    extra.insert(extra.end(), data.begin(), data.end());
  }
  // After SOI and libjpeg's JFIF segment, whose density says 300 dpi.
  jpeg[13] = 1, jpeg[14] = 1, jpeg[15] = 44, jpeg[16] = 1, jpeg[17] = 44;
  // Offset 20 is 2 bytes of SOI plus the 18 of a JFIF segment without a thumbnail, so the input
  // must start with just these. The density bytes set above lie before it and do not move; 1 and
  // 44 make 256 + 44 = 300.
  jpeg.insert(jpeg.begin() + 20, extra.begin(), extra.end());
  return jpeg;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small picture of distinct colours, encoded without metadata.
ImageFile Plain(std::int32_t width, std::int32_t height) {
  ImageFile image;
  image.raster = {width, height, PixelLayout::RGB, {}};
  // The steps are odd, so each channel takes 256 different values before it repeats, and pictures
  // of up to 256 pixels have no colour twice. The casts wrap: pixel 7 has red 30 + 259 = 289,
  // stored as 33. Rows follow each other without padding.
  for (std::int32_t i = 0; i < width * height; ++i)
    image.raster.pixels.insert(
        image.raster.pixels.end(),
        {std::uint8_t(30 + 37 * i), std::uint8_t(200 - 23 * i), std::uint8_t(90 + 61 * i)});
  return image;
}

const std::string kLong(3000, 'x');  // long enough for zTXt

// The order is that of the text chunks in TaggedPng, and the comparison depends on it. The XMP
// packet, though also an iTXt chunk there, is not listed: the decoder must hand it out as XMP and
// not as text.
const Texts kPngText = {{"Title", "Blossom"},
                        {"Description", kLong},
                        {"Author", "Zo\xC3\xAB"},  // UTF-8, so iTXt
                        {"Comment", "Nice light"}};

Bytes TaggedPng(int orientation, std::int32_t width = 8, std::int32_t height = 6) {
  const Bytes icc = SrgbProfile();
  Bytes phys;
  // PNG counts pixels per metre, which the last byte, 1, says: 300 / 0.0254 is 11811.02, stored as
  // 11811.
  Put32(phys, 11811, true), Put32(phys, 11811, true), phys.push_back(1);  // 300 dpi
  auto itxt = [](std::string_view keyword, std::string_view text) {
    // The five zeros are the end of the keyword, the compression flag, the compression method, the
    // end of an empty language tag and the end of an empty translated keyword.
    return Join({Of(keyword), Bytes(5, 0), Of(text)});  // uncompressed, no language
  };
  // In iCCP and zTXt the two zeros end the name and choose compression method 0, deflate; tEXt
  // needs only the one that ends the keyword. The EXIF block is big-endian here and little-endian
  // in TaggedJpeg, so the tests meet both byte orders.
  return WithPngChunks(Encoded(Plain(width, height), FileFormat::Png),
                       {{"iCCP", Join({Of("sRGB"), Bytes(2, 0), Deflate(icc)})},
                        {"eXIf", Exif(orientation, true)},
                        {"pHYs", phys},
                        {"tEXt", Join({Of("Title"), Bytes(1, 0), Of("Blossom")})},
                        {"zTXt", Join({Of("Description"), Bytes(2, 0), Deflate(Of(kLong))})},
                        {"iTXt", itxt("Author", "Zo\xC3\xAB")},
                        {"tEXt", Join({Of("Comment"), Bytes(1, 0), Of("Nice light")})},
                        {"iTXt", itxt("XML:com.adobe.xmp", Xmp(orientation))}});
}

Bytes TaggedJpeg(int orientation) {
  const Bytes icc = SrgbProfile();
  // The signatures are given with their lengths because they contain zero bytes, at which a plain
  // C string would end. The ICC signature closes with 1 and 1, part one of one, so the whole
  // profile must fit a single segment.
  return WithJpegSegments(
      Encoded(Plain(8, 6), FileFormat::Jpeg),
      {{0xE1, Join({Of({"Exif\0\0", 6}), Exif(orientation)})},
       {0xE1, Join({Of({"http://ns.adobe.com/xap/1.0/\0", 29}), Of(Xmp(orientation))})},
       {0xE2, Join({Of({"ICC_PROFILE\0\1\1", 14}), icc})},
       {0xFE, Of("Nice light")},
       {0xFE, Of("second")}});
}

using Metadata = Command;

TEST_F(Metadata, SurvivesEachFormatPairThatHoldsIt) {
  Put("tagged.png", TaggedPng(6));
  Put("tagged.jpg", TaggedJpeg(6));
  const ImageFile png = DecodeBytes(Get("tagged.png")), jpeg = DecodeBytes(Get("tagged.jpg"));
  // Each chain goes from a tagged file through the command, file to file.
  const std::vector<std::vector<const char*>> chains = {
      {"tagged.png", "out.png"},         {"tagged.png", "out.jpg"},
      {"tagged.jpg", "out.png"},         {"tagged.jpg", "out.jpg"},
      {"tagged.png", "a.tif", "b.png"},  {"tagged.jpg", "a.tif", "b.jpg"},
      {"tagged.png", "a.webp", "b.jpg"}, {"tagged.jpg", "a.webp", "b.png"},
      {"tagged.png", "a.bmp", "b.jpg"},
  };
  for (const auto& chain : chains) {
    const ImageFile& first = std::string_view(chain[0]).ends_with(".png") ? png : jpeg;
    bool icc = true, exif = true, xmp = true, dpi = true;
    bool wholeExif = true;  // TIFF keeps only the tags it shares with EXIF
    Texts text = first.metadata.text;
    std::vector<std::string> comments = first.metadata.comments;
    for (std::size_t i = 1; i < chain.size(); ++i) {
      SCOPED_TRACE(std::string(chain[i - 1]) + " -> " + chain[i]);
      ASSERT_EQ(RunWarningsOnly({"--dark", "#201040", In(chain[i - 1]), In(chain[i])}), 0);
      const Bytes file = Get(chain[i]);
      const ImageFile out = DecodeBytes(file);
      // What the format holds, and what becomes of text and comments.
      const FileFormat f = out.format;
      icc = icc && f != FileFormat::Bmp;
      exif = exif && f != FileFormat::Bmp;
      wholeExif = wholeExif && exif && f != FileFormat::Tiff;
      xmp = xmp && f != FileFormat::Bmp;
      dpi = dpi && f != FileFormat::Webp;
      if (f == FileFormat::Png) {
        for (const std::string& c : comments) text.emplace_back("Comment", c);
        comments.clear();
      } else if (f == FileFormat::Jpeg) {
        for (const auto& [keyword, t] : text)
          if (keyword == "Comment") comments.push_back(t);
        text.clear();
      } else {
        text.clear(), comments.clear();
      }

      // Not turned without --auto-orient, unless the orientation is lost
      // on the way (BMP has no EXIF): then turned upright.
      EXPECT_EQ(out.raster.width, exif ? 8 : 6);
      EXPECT_EQ(out.metadata.iccProfile, icc ? first.metadata.iccProfile : Bytes{});
      // The mark too, where the format holds it (BMP holds neither).
      const bool bmp = f == FileFormat::Bmp;
      if (wholeExif)
        EXPECT_EQ(out.metadata.exif, MarkedExif(first.metadata.exif));
      else if (exif)
        EXPECT_TRUE(Contains(out.metadata.exif, Of("Ann")));  // the artist, a tag TIFF has
      else
        EXPECT_EQ(out.metadata.exif, bmp ? Bytes{} : MarkedExif({}));
      EXPECT_EQ(ExifSoftware(out.metadata.exif), bmp ? "" : MarkSoftware());
      EXPECT_EQ(ExifOrientation(out.metadata.exif), exif ? 6 : 1);
      // Marked once, however many times the command wrote it.
      EXPECT_EQ(out.metadata.xmp, bmp ? "" : Marked(xmp ? Xmp(6) : ""));
      EXPECT_NEAR(out.metadata.xPixelsPerMetre, dpi ? 300 / 0.0254 : 0, 0.5);
      EXPECT_NEAR(out.metadata.yPixelsPerMetre, dpi ? 300 / 0.0254 : 0, 0.5);
      EXPECT_EQ(out.metadata.text, text);
      EXPECT_EQ(out.metadata.comments, comments);

      // Where other readers look for them.
      if (i == 1 && f == FileFormat::Png) {
        EXPECT_TRUE(Contains(file, Join({Of("eXIf"), MarkedExif(first.metadata.exif)})));
        EXPECT_TRUE(Contains(file, Of({"iTXtXML:com.adobe.xmp\0\0\0\0\0<?xpacket", 31})));
        EXPECT_TRUE(Contains(file, Of({"pHYs\0\0\x2E\x23\0\0\x2E\x23\1", 13})));
      } else if (i == 1 && f == FileFormat::Jpeg) {
        EXPECT_TRUE(Contains(file, Join({Of({"Exif\0\0", 6}), MarkedExif(first.metadata.exif)})));
        EXPECT_TRUE(Contains(file, Of({"http://ns.adobe.com/xap/1.0/\0<?xpacket", 38})));
        EXPECT_TRUE(Contains(file, Of({"JFIF\0\1\1\1\1\x2C\1\x2C", 12})));  // 300 dpi
      }
    }
  }
  // The tagged files say what the chains expect.
  EXPECT_EQ(png.metadata.text, kPngText);
  EXPECT_EQ(jpeg.metadata.comments, (std::vector<std::string>{"Nice light", "second"}));
}

// A profile as ImageMagick keeps it in PNG text.
std::string RawProfile(const char* name, const Bytes& bytes) {
  char length[16];
  // The number is the count of bytes, not of hex digits, padded with spaces to eight places.
  std::snprintf(length, sizeof length, "%8zu", bytes.size());
  std::string text = std::string("\n") + name + "\n" + length;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // 36 bytes make lines of 72 digits, and the test also holds for byte 0, which ends the length
    // line. The 44 bytes of the signature and Exif(6) give one full line and one of 16 digits.
    if (i % 36 == 0) text += '\n';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text += hex;
  }
  return text + "\n";
}

TEST_F(Metadata, ImageMagicksRawProfilesAreRead) {
  const std::string exif = RawProfile("exif", Join({Of({"Exif\0\0", 6}), Exif(6)}));
  const std::string xmp = RawProfile("xmp", Of(Xmp(6)));
  const std::string iptc = RawProfile("iptc", Of("not ours"));
  Put("magick.png",
      WithPngChunks(Encoded(Plain(8, 6), FileFormat::Png),
                    {{"zTXt", Join({Of("Raw profile type exif"), Bytes(2, 0), Deflate(Of(exif))})},
                     {"tEXt", Join({Of("Raw profile type xmp"), Bytes(1, 0), Of(xmp)})},
                     {"tEXt", Join({Of("Raw profile type iptc"), Bytes(1, 0), Of(iptc)})}}));
  const ImageFile in = DecodeBytes(Get("magick.png"));
  EXPECT_EQ(in.metadata.exif, Exif(6));
  EXPECT_EQ(in.metadata.xmp, Xmp(6));
  EXPECT_EQ(in.metadata.text, (Texts{{"Raw profile type iptc", iptc}}));  // no place for it
  for (const char* output : {"out.jpg", "out.png"}) {
    ASSERT_EQ(RunWarningsOnly({"--auto-orient", In("magick.png"), In(output)}), 0);
    const ImageFile out = DecodeBytes(Get(output));
    EXPECT_EQ(out.raster.width, 6) << output;
    EXPECT_EQ(ExifOrientation(out.metadata.exif), 1) << output;
    EXPECT_EQ(out.metadata.xmp, Marked(Xmp(1), kGreyMark)) << output;
  }
}

TEST_F(Metadata, ResolutionGoesThroughBmp) {
  // Orientation 1 keeps the BMP steps from turning the picture; only the resolution is under test.
  // Each step reads the file the step before it wrote, so their order matters.
  Put("a.png", TaggedPng(1));
  for (const auto& [from, to] :
       {std::pair{"a.png", "b.bmp"}, {"b.bmp", "c.jpg"}, {"c.jpg", "d.bmp"}, {"d.bmp", "e.png"}}) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    ASSERT_EQ(RunWarningsOnly({In(from), In(to)}), 0);
    const ImageFile out = DecodeBytes(Get(to));
    // The JPEG step passes only if 11811 per metre, 299.9994 dpi, is taken as 300 dpi. Written per
    // centimetre it would be 118, or 11800 per metre, 11 off and far beyond the tolerance.
    EXPECT_NEAR(out.metadata.xPixelsPerMetre, 300 / 0.0254, 0.5);
    EXPECT_NEAR(out.metadata.yPixelsPerMetre, 300 / 0.0254, 0.5);
  }
  // JFIF says dots per inch for what stands for a whole number of them (BMP
  // stores 96 dpi as 3780 per metre), else dots per centimetre.
  const struct {
    // 3780 per metre is 96.012 dpi, taken as 96 and written as unit 1 with 0x60. 3800 is 96.52
    // dpi, not near a whole number, so it becomes unit 2 with 38 per centimetre, 0x26.
    double perMetre;
    Bytes jfif;
  } densities[] = {{3780, Of({"JFIF\0\1\1\1\0\x60\0\x60", 12})},
                   {3800, Of({"JFIF\0\1\1\2\0\x26\0\x26", 12})}};
  for (const auto& d : densities) {
    ImageFile bmp = Plain(4, 4);
    bmp.metadata.xPixelsPerMetre = bmp.metadata.yPixelsPerMetre = d.perMetre;
    Put("in.bmp", Encoded(bmp, FileFormat::Bmp));
    ASSERT_EQ(RunWarningsOnly({In("in.bmp"), In("out.jpg")}), 0);
    EXPECT_TRUE(Contains(Get("out.jpg"), d.jfif)) << d.perMetre;
  }
}

// EXIF that states a resolution: IFD0 with XResolution, YResolution and
// ResolutionUnit (2 inches, 3 centimetres).
Bytes ExifResolutionBlock(std::uint32_t perUnit, unsigned unit) {
  Bytes b = Of("II");
  Put16(b, 42, false), Put32(b, 8, false), Put16(b, 3, false);
  // A RATIONAL takes eight bytes and does not fit an entry, so the entry holds its offset. The
  // header, count, three entries and next offset take 8 + 2 + 36 + 4 = 50 bytes, which puts the
  // two values at 50 and 58. Another entry would move both by 12.
  Put16(b, 0x011A, false), Put16(b, 5, false), Put32(b, 1, false), Put32(b, 50, false);
  Put16(b, 0x011B, false), Put16(b, 5, false), Put32(b, 1, false), Put32(b, 58, false);
  // The unit is a SHORT but is written as 32 bits: in little-endian order its value still lands in
  // the first two bytes of the field.
  Put16(b, 0x0128, false), Put16(b, 3, false), Put32(b, 1, false), Put32(b, unit, false);
  Put32(b, 0, false);
  // Each value is a numerator and a denominator of 1, first for x and then for y.
  for (int i = 0; i < 2; ++i) Put32(b, perUnit, false), Put32(b, 1, false);
  return b;
}

TEST_F(Metadata, ResolutionFromExifWhenTheFileStatesNone) {
  const struct {
    std::uint32_t perUnit;
    unsigned unit;
    double perMetre;
  } cases[] = {{300, 2, 300 / 0.0254}, {118, 3, 11800}, {72, 1, 0}};  // 1: no unit
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    // libjpeg's JFIF segment states only the aspect ratio.
    Bytes jpeg = Encoded(Plain(8, 6), FileFormat::Jpeg);
    const Bytes app1 =
        Join({Of({"\xFF\xE1\0\0Exif\0\0", 10}), ExifResolutionBlock(c.perUnit, c.unit)});
    jpeg.insert(jpeg.begin() + 20, app1.begin(), app1.end());
    // The length was left as zeros in app1 and is filled in here, at 2 and 3 bytes past the
    // insertion point. It leaves out the two marker bytes: app1 has 10 + 66 = 76 bytes, so 74 is
    // stored.
    jpeg[22] = static_cast<std::uint8_t>((app1.size() - 2) >> 8);
    jpeg[23] = static_cast<std::uint8_t>(app1.size() - 2);
    Put("camera.jpg", jpeg);
    ASSERT_EQ(RunWarningsOnly({In("camera.jpg"), In("out.png")}), 0);
    const ImageFile out = DecodeBytes(Get("out.png"));
    EXPECT_NEAR(out.metadata.xPixelsPerMetre, c.perMetre, 0.5);
    EXPECT_NEAR(out.metadata.yPixelsPerMetre, c.perMetre, 0.5);
  }
}

// The mark stays: it is no private data, and it keeps -i from recolouring a
// picture twice.
TEST_F(Metadata, StripKeepsOnlyTheProfileAndTheMark) {
  Put("tagged.png", TaggedPng(6));
  Put("tagged.jpg", TaggedJpeg(6));
  for (const char* input : {"tagged.png", "tagged.jpg"}) {
    for (const char* output : {"out.png", "out.jpg"}) {
      SCOPED_TRACE(std::string(input) + " -> " + output);
      ASSERT_EQ(RunWarningsOnly({"--strip", "--dark", "#201040", In(input), In(output)}), 0);
      const ImageFile out = DecodeBytes(Get(output));
      ImageMetadata want;
      want.iccProfile = SrgbProfile();
      EXPECT_EQ(out.metadata.iccProfile, want.iccProfile);
      EXPECT_EQ(out.metadata.exif, MarkedExif({}));
      EXPECT_EQ(out.metadata.xmp, Marked(""));
      EXPECT_EQ(out.metadata.xPixelsPerMetre, 0);
      EXPECT_EQ(out.metadata.text, Texts{});
      EXPECT_EQ(out.metadata.comments, std::vector<std::string>{});
    }
  }
}

TEST_F(Metadata, AutoOrientTurnsEachOrientationAndSetsItToOne) {
  // How a 3 x 2 picture stored as "abc/def" is shown under each orientation.
  const char* shown[] = {"abc/def",  "cba/fed",  "fed/cba",  "def/abc",
                         "ad/be/cf", "da/eb/fc", "fc/eb/da", "cf/be/ad"};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    Bytes png = TaggedPng(orientation, 3, 2);
    Put("in.png", png);
    ASSERT_EQ(RunWarningsOnly({"--auto-orient", In("in.png"), In("out.png")}), 0);
    const ImageFile in = DecodeBytes(png), out = DecodeBytes(Get("out.png"));
    const std::string want = shown[orientation - 1];
    const auto rows = static_cast<std::int32_t>(std::count(want.begin(), want.end(), '/') + 1);
    ASSERT_EQ(out.raster.height, rows);
    ASSERT_EQ(out.raster.width, 6 / rows);
    for (std::int32_t y = 0; y < out.raster.height; ++y) {
      for (std::int32_t x = 0; x < out.raster.width; ++x) {
        const int from = want[static_cast<std::size_t>(y * (out.raster.width + 1) + x)] - 'a';
        const std::uint8_t* p = in.raster.pixels.data() + 3 * from;
        const auto grey = static_cast<std::uint8_t>(
            RedOf(BlendColor(0xFFFFFF, 0, PixelLuminance(p[0], p[1], p[2], Precision::Double))));
        const std::uint8_t* q = out.raster.row(y) + 3 * x;
        EXPECT_EQ(q[0], grey) << x << "," << y;
      }
    }
    EXPECT_EQ(ExifOrientation(out.metadata.exif), 1);
    EXPECT_TRUE(Contains(out.metadata.exif, Of("Ann")));  // the rest of the block kept
    EXPECT_EQ(out.metadata.xmp, Marked(Xmp(1), kGreyMark));
    EXPECT_EQ(out.metadata.text, kPngText);
  }

  // A JPEG photo taken upright: its 8 x 6 pixels become 6 x 8.
  Put("photo.jpg", TaggedJpeg(6));
  ASSERT_EQ(RunWarningsOnly({"--auto-orient", In("photo.jpg"), In("upright.jpg")}), 0);
  const ImageFile upright = DecodeBytes(Get("upright.jpg"));
  EXPECT_EQ(upright.raster.width, 6);
  EXPECT_EQ(upright.raster.height, 8);
  EXPECT_EQ(ExifOrientation(upright.metadata.exif), 1);
  EXPECT_EQ(upright.metadata.comments, (std::vector<std::string>{"Nice light", "second"}));
}

}  // namespace
}  // namespace monocolor

namespace monocolor {
namespace {

// Where the orientation cannot reach the output, the pixels are turned
// upright, so that no phone photo comes out sideways.
TEST_F(Metadata, WhereTheOrientationIsLostThePictureIsTurned) {
  Put("tagged.jpg", TaggedJpeg(6));  // 8 x 6 as stored, 6 x 8 as seen
  const struct {
    std::vector<std::string> args;
    const char* output;
    std::int32_t width;
  } cases[] = {
      {{"--strip"}, "strip.jpg", 6},
      {{}, "kept.jpg", 8},
      {{}, "plain.bmp", 6},
      {{"--strip"}, "strip.png", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {In("tagged.jpg"), In(c.output)});
    ASSERT_EQ(RunWarningsOnly(args), 0);
    const ImageFile out = DecodeBytes(Get(c.output));
    EXPECT_EQ(out.raster.width, c.width);
    // The one output still 8 wide must carry orientation 6, and the turned ones must read as 1. A
    // picture both turned and marked 6 would be turned a second time by a viewer.
    EXPECT_EQ(ExifOrientation(out.metadata.exif), c.width == 8 ? 6 : 1);
  }
}

// What of the input an output cannot hold is one warning line naming the
// file; not with --quiet, and not for what --strip was asked to drop.
TEST_F(Metadata, WhatAnOutputCannotHoldIsSaid) {
  Bytes big = Exif(1);
  // The added zeros lie behind the directory and nothing points to them. 70000 is past what a JPEG
  // segment can take: 65535 less 2 for the length and 6 for the signature is 65527.
  big.resize(70000);  // a maker note's worth after the last directory
  Put("big.png",
      WithPngChunks(Encoded(Plain(8, 6), FileFormat::Png),
                    {{"eXIf", big}, {"tEXt", Join({Of("Title"), Bytes(1, 0), Of("x")})}}));
  const std::string in = In("big.png");
  const struct {
    std::vector<std::string> args;
    const char* output;
    std::string says;
  } cases[] = {
      {{}, "out.png", ""},
      {{},
       "out.jpg",
       in + ": warning: the JPEG output leaves out EXIF of 70000 bytes (JPEG holds 65527), 1 text "
            "chunk\n"},
      {{}, "out.bmp", in + ": warning: the BMP output leaves out the EXIF, 1 text chunk\n"},
      {{"-q"}, "out.jpg", ""},
      {{"--strip"}, "out.jpg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {in, In(c.output)});
    // Run is used here because the error output itself is compared, to the last newline. An empty
    // string in the table demands silence, and the status must be 0 even when something is left
    // out.
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.says);
  }
}

}  // namespace
}  // namespace monocolor
