// The mark of what the command writes: the map it applied in the XMP, its
// name as EXIF Software, and -i leaving what it marked alone.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "encoded.h"
#include "photo_fixture.h"

namespace monocolor {
namespace {

using namespace monocolor::testing;

// The packet as it comes, without and with a mark; the mark once the rest.
const std::string kRdfStart =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
const std::string kTitled = kRdfStart +
                            "<rdf:Description rdf:about='' "
                            "xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='image/png'/>"
                            "</rdf:RDF></x:xmpmeta>";
const RecolourMark kDuotone{"0:#201040,255:#FFE0A0", "100"};
const RecolourMark kOther{"0:#000000,128:#808080,255:#FFFFFF", "60.4"};

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(XmpMark, IsSetOnceAndReadBackInEachFormAPacketHoldsIt) {
  const std::string ours = "xmlns:monocolor=\"urn:monocolor:1.0/\"";
  struct Case {
    const char* what;
    std::string packet;
    std::optional<RecolourMark> before;  // the mark it holds
  };
  const Case cases[] = {
      {"none", "", std::nullopt},
      {"a packet of another's", kTitled, std::nullopt},
      {"a property of another namespace named Map",
       kRdfStart + "<rdf:Description rdf:about='' xmlns:o='http://example.com/o/' o:Map='x'/>"
                   "</rdf:RDF></x:xmpmeta>",
       std::nullopt},
      {"ours, as the command writes it",
       [] {
         std::string p = kTitled;
         SetXmpMark(p, kOther);
         return p;
       }(),
       kOther},
      // exiftool rewrites attributes as elements, each namespace a
      // description of its own, under the prefix it found.
      {"a toolkit's, as elements under a prefix of its own",
       kRdfStart +
           "\n <rdf:Description rdf:about=''\n  xmlns:mc='urn:monocolor:1.0/'>\n"
           "  <mc:Map>0:#000000,128:#808080,255:#FFFFFF</mc:Map>\n"
           "  <mc:Strength>60.4</mc:Strength>\n </rdf:Description>\n"
           " <rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
           "  <dc:format>image/png</dc:format>\n </rdf:Description>\n</rdf:RDF></x:xmpmeta>",
       kOther},
      // An XMP toolkit may put every namespace in one description.
      {"a toolkit's, in a description shared with others",
       kRdfStart + "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
                   "xmlns:monocolor='urn:monocolor:1.0/' dc:format='image/png' "
                   "monocolor:Map='0:#000000,128:#808080,255:#FFFFFF' monocolor:Strength='60.4'/>"
                   "</rdf:RDF></x:xmpmeta>",
       kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(XmpMark(c.packet), c.before);
    std::string packet = c.packet;
    ASSERT_TRUE(SetXmpMark(packet, kDuotone));
    EXPECT_EQ(XmpMark(packet), kDuotone);
    // Set again, it is the same packet: the mark once, the rest kept.
    std::string again = packet;
    ASSERT_TRUE(SetXmpMark(again, kDuotone));
    EXPECT_EQ(again, packet);
    EXPECT_EQ(Count(packet, "Map"), 1 + Count(c.packet, "o:Map")) << packet;
    EXPECT_EQ(Count(packet, "Strength"), 1u) << packet;
    EXPECT_EQ(Count(packet, "image/png"), Count(c.packet, "image/png"));
    EXPECT_TRUE(packet.ends_with(c.packet.empty() ? "<?xpacket end=\"w\"?>" : "</x:xmpmeta>"));
    // Taken out, nothing of it is left but the declaration a toolkit put
    // beside others.
    RemoveXmpMark(packet);
    EXPECT_EQ(XmpMark(packet), std::nullopt);
    if (c.before == std::nullopt) {
      EXPECT_EQ(packet, c.packet);
    }
  }
  // A blend, dither and equalize are kept where they are not the default,
  // and taken out with the rest.
  RecolourMark fancy = kDuotone;
  fancy.blend = "soft-light";
  fancy.dither = fancy.equalize = true;
  std::string packet;
  ASSERT_TRUE(SetXmpMark(packet, fancy));
  EXPECT_EQ(XmpMark(packet), fancy);
  EXPECT_EQ(Count(packet, "Blend"), 1u) << packet;
  RemoveXmpMark(packet);
  EXPECT_EQ(packet, "");
  ASSERT_TRUE(SetXmpMark(packet, kDuotone));
  EXPECT_EQ(Count(packet, "Blend") + Count(packet, "Dither") + Count(packet, "Equalize"), 0u);
  // A packet with no rdf:RDF has no place for it.
  std::string bare = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  EXPECT_FALSE(SetXmpMark(bare, kDuotone));
  EXPECT_EQ(bare, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
}

TEST(ExifMark, SoftwareIsSetOrReplacedTheRestKept) {
  // IFD0 with the orientation alone.
  std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                    0,   1,   0,  0, 0, 6, 0, 0, 0, 0, 0,    0,    0};
  ASSERT_TRUE(SetExifSoftware(exif, "darkroom 1"));
  EXPECT_EQ(ExifSoftware(exif), "darkroom 1");
  ASSERT_TRUE(SetExifSoftware(exif, MarkSoftware()));
  EXPECT_EQ(ExifSoftware(exif), MarkSoftware());
  EXPECT_EQ(ExifOrientation(exif), 6);
  EXPECT_EQ(Count({reinterpret_cast<const char*>(exif.data()), exif.size()}, "darkroom"), 0u);
  // None becomes a block of Software alone.
  std::vector<std::uint8_t> none;
  ASSERT_TRUE(SetExifSoftware(none, MarkSoftware()));
  EXPECT_EQ(ExifSoftware(none), MarkSoftware());
  // A block libexif cannot read is left as it is.
  const std::vector<std::uint8_t> broken = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  std::vector<std::uint8_t> kept = broken;
  EXPECT_FALSE(SetExifSoftware(kept, MarkSoftware()));
  EXPECT_EQ(kept, broken);
}

// A gradient whose values a second recolouring would squeeze.
ImageFile Gradient() {
  ImageFile image;
  image.raster = {64, 8, PixelLayout::RGB, {}};
  for (std::int32_t y = 0; y < 8; ++y)
    for (std::int32_t x = 0; x < 64; ++x)
      image.raster.pixels.insert(image.raster.pixels.end(),
                                 {std::uint8_t(x * 4), std::uint8_t(255 - x * 4), std::uint8_t(y)});
  return image;
}

class Mark : public Command {
 protected:
  // What exiftool says of a tag of the file, its value alone.
  std::string Exiftool(const std::string& tag, const std::string& name) {
    const std::string command = "exiftool -s3 " + Quote("-" + tag) + " " + Quote(In(name));
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "(exiftool did not run)";
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST_F(Mark, EveryFormatThatHoldsXmpCarriesItAsOthersReadIt) {
  Put("in.png", Encoded(Gradient(), FileFormat::Png));
  const std::vector<std::string> tone = {"--stops", "0:#201040,96:#b03060,255:#ffe0a0",
                                         "--strength", "60"};
  const RecolourMark want{"0:#201040,96:#B03060,255:#FFE0A0", "60"};
  const struct {
    const char* output;
    bool exif;  // GIF holds XMP, but no EXIF
  } outputs[] = {{"out.png", true},  {"out.jpg", true}, {"out.tif", true},  {"out.webp", true},
                 {"out.gif", false}, {"out.jxl", true}, {"out.heic", true}, {"out.avif", true}};
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.output);
    std::vector<std::string> args = tone;
    args.insert(args.end(), {In("in.png"), In(o.output)});
    ASSERT_EQ(RunWarningsOnly(args), 0);
    const ImageFile out = DecodeBytes(Get(o.output));
    EXPECT_EQ(XmpMark(out.metadata.xmp), want);
    EXPECT_EQ(Exiftool("XMP-monocolor:Map", o.output), want.map);
    EXPECT_EQ(Exiftool("XMP-monocolor:Strength", o.output), want.strength);
    EXPECT_EQ(ExifSoftware(out.metadata.exif), o.exif ? MarkSoftware() : "");
    EXPECT_EQ(Exiftool("IFD0:Software", o.output), o.exif ? MarkSoftware() : "");
  }
  // BMP has no place for it.
  ASSERT_EQ(RunWarningsOnly({In("in.png"), In("out.bmp")}), 0);
  EXPECT_EQ(DecodeBytes(Get("out.bmp")).metadata, ImageMetadata{});

  // The mark's words, given back to the command, make the same picture.
  ASSERT_EQ(RunWarningsOnly(
                {"--stops", want.map, "--strength", want.strength, In("in.png"), In("again.png")}),
            0);
  EXPECT_EQ(Get("again.png"), Get("out.png"));
}

// A map of fractional and percent positions, a colour hint and another space
// is marked in words that give it back exactly.
TEST_F(Mark, ItsWordsGiveBackPositionsHintsAndTheSpace) {
  Put("in.png", Encoded(Gradient(), FileFormat::Png));
  ASSERT_EQ(RunWarningsOnly({"--stops", "0:#201040,30%,95.625:#b03060,255:#ffe0a0", "--interpolate",
                             "oklab", In("in.png"), In("out.png")}),
            0);
  const std::optional<RecolourMark> mark = XmpMark(DecodeBytes(Get("out.png")).metadata.xmp);
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, (RecolourMark{"0:#201040,76.5,95.625:#B03060,255:#FFE0A0", "100", "oklab"}));
  EXPECT_EQ(Exiftool("XMP-monocolor:Interpolate", "out.png"), "oklab");
  ASSERT_EQ(RunWarningsOnly({"--stops", mark->map, "--strength", mark->strength, "--interpolate",
                             mark->interpolate, In("in.png"), In("again.png")}),
            0);
  EXPECT_EQ(Get("again.png"), Get("out.png"));
}

TEST_F(Mark, InPlaceLeavesWhatItRecolouredAloneUnlessAgain) {
  // An interrupted batch: some done, the rest not, run again over them all.
  const std::vector<std::string> names = {"a.png", "b.jpg", "c.tif",  "d.webp",
                                          "e.gif", "f.jxl", "g.heic", "h.avif"};
  const FileFormat formats[] = {FileFormat::Png,  FileFormat::Jpeg, FileFormat::Tiff,
                                FileFormat::Webp, FileFormat::Gif,  FileFormat::Jxl,
                                FileFormat::Heif, FileFormat::Avif};
  for (std::size_t i = 0; i < names.size(); ++i) Put(names[i], Encoded(Gradient(), formats[i]));
  Put("plain.bmp", Encoded(Gradient(), FileFormat::Bmp));
  const std::vector<std::string> tone = {"--dark", "#201040", "--bright", "#ffe0a0", "-v"};
  auto inPlace = [&](const std::vector<std::string>& files, std::vector<std::string> more = {}) {
    std::vector<std::string> args = tone;
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("-i");
    for (const std::string& f : files) args.push_back(In(f));
    return Run(args);
  };
  ASSERT_EQ(inPlace({"a.png", "c.tif"}).status, 0);
  std::vector<Bytes> done;
  for (const std::string& n : names) done.push_back(Get(n));

  std::vector<std::string> all = names;
  all.push_back("plain.bmp");
  const Result second = inPlace(all);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Get("a.png"), done[0]);
  EXPECT_EQ(Get("c.tif"), done[2]);
  for (const char* name : {"a.png", "c.tif"})
    EXPECT_NE(second.err.find(In(name) +
                              ": recoloured already, left as it is (--again recolours it again)\n"),
              std::string::npos)
        << second.err;
  EXPECT_NE(second.err.find("monocolor: 7 done, 2 skipped, 0 failed"), std::string::npos)
      << second.err;

  // A third time, every file that holds the mark is left alone, to the byte;
  // BMP, which cannot hold it, is recoloured again.
  for (std::size_t i = 0; i < names.size(); ++i) done[i] = Get(names[i]);
  const Bytes bmp = Get("plain.bmp");
  const Result third = inPlace(all);
  ASSERT_EQ(third.status, 0) << third.err;
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Get(names[i]), done[i]) << names[i];
  EXPECT_NE(Get("plain.bmp"), bmp);
  EXPECT_NE(third.err.find("monocolor: 1 done, 8 skipped, 0 failed"), std::string::npos)
      << third.err;
  // Quietly unless -v: the summary says it.
  const Result quiet = Run({"-i", In("a.png")});
  EXPECT_EQ(quiet.err.find("recoloured already"), std::string::npos) << quiet.err;

  // --again recolours them: the colours squeezed once more, the mark once.
  const Result again = inPlace({"a.png", "b.jpg"}, {"--again"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(Get("a.png"), done[0]);
  EXPECT_NE(Get("b.jpg"), done[1]);
  const ImageFile a = DecodeBytes(Get("a.png"));
  EXPECT_EQ(Count(a.metadata.xmp, "Map="), 1u);

  // Not in place, a marked input is recoloured into its output as ever.
  ASSERT_EQ(RunWarningsOnly({In("a.png"), In("copy.png")}), 0);
  EXPECT_NE(DecodeBytes(Get("copy.png")).raster.pixels, a.raster.pixels);
}

TEST_F(Mark, TheInputsMetadataIsKeptAndTheMarkNeverDoubled) {
  ImageFile image = Gradient();
  image.metadata.xmp = kTitled;
  ASSERT_TRUE(SetExifSoftware(image.metadata.exif, "darkroom 1"));
  Put("photo.jpg", Encoded(image, FileFormat::Jpeg));
  ASSERT_EQ(Run({"--dark", "navy", "-i", In("photo.jpg")}).status, 0);
  std::string want = kTitled;
  SetXmpMark(want, {"0:#000080,255:#FFFFFF", "100"});
  EXPECT_EQ(DecodeBytes(Get("photo.jpg")).metadata.xmp, want);
  EXPECT_EQ(Exiftool("IFD0:Software", "photo.jpg"), MarkSoftware());

  // exiftool writes the packet again in its own form; the mark is still
  // known, and replaced, not doubled, by --again.
  ASSERT_EQ(std::system(
                ("exiftool -q -overwrite_original -XMP-dc:Title=Blossom " + Quote(In("photo.jpg")))
                    .c_str()),
            0);
  const Bytes rewritten = Get("photo.jpg");
  ASSERT_EQ(Run({"-i", In("photo.jpg")}).status, 0);
  EXPECT_EQ(Get("photo.jpg"), rewritten);
  ASSERT_EQ(
      Run({"--dark", "#201040", "--bright", "#ffe0a0", "--again", "-i", In("photo.jpg")}).status,
      0);
  const std::string xmp = DecodeBytes(Get("photo.jpg")).metadata.xmp;
  EXPECT_EQ(XmpMark(xmp), kDuotone);
  EXPECT_EQ(Count(xmp, "Map"), 1u) << xmp;
  EXPECT_EQ(Count(xmp, "Strength"), 1u) << xmp;
  EXPECT_EQ(Exiftool("XMP-monocolor:Map", "photo.jpg"), kDuotone.map);
  EXPECT_EQ(Exiftool("XMP-dc:Title", "photo.jpg"), "Blossom");
  EXPECT_EQ(Exiftool("XMP-dc:Format", "photo.jpg"), "image/png");
}

// Known by the metadata read with the header: a marked file whose pixels
// would not decode is left alone all the same, and fails only when asked to
// be recoloured again.
TEST_F(Mark, ASkippedFileIsNotDecoded) {
  auto find = [](const Bytes& file, const Bytes& what) {
    const auto at = std::search(file.begin(), file.end(), what.begin(), what.end());
    EXPECT_NE(at, file.end());
    return static_cast<std::size_t>(at - file.begin());
  };
  // TIFF's JPEG compression is read through libtiff's RGBA interface, whole.
  for (const FileFormat format :
       {FileFormat::Png, FileFormat::Jpeg, FileFormat::Tiff, FileFormat::Webp, FileFormat::Gif}) {
    const std::string name = "broken." + std::string(CodecOf(format).extensions[0]);
    SCOPED_TRACE(name);
    ImageFile image = Gradient();
    SetXmpMark(image.metadata.xmp, kDuotone);
    EncodeOptions options;
    options.lossless = true;
    options.tiffCompression = TiffCompression::Jpeg;
    Bytes file = Encoded(image, format, options);
    if (format == FileFormat::Png) {
      // The checksum of the last IDAT, before IEND.
      for (std::size_t i = file.size() - 16; i < file.size() - 12; ++i) file[i] ^= 0x5A;
    } else if (format == FileFormat::Jpeg) {
      // Cut short a little into the scan.
      file.resize(find(file, {0xFF, 0xDA}) + 40);
    } else if (format == FileFormat::Tiff) {
      // The strip's scan made a marker libjpeg does not know.
      file[find(file, {0xFF, 0xDA}) + 1] = 0x01;
    } else if (format == FileFormat::Gif) {
      // The frame's data cut short; the XMP extension is before it.
      file.resize(find(file, {0x2C, 0, 0, 0, 0, 64, 0, 8, 0}) + 20);
    } else {
      // The lossless bitstream damaged a little into it; the XMP chunk after
      // it is whole.
      const std::size_t at = find(file, Of("VP8L")) + 20;
      for (std::size_t i = at; i < at + 16; ++i) file[i] ^= 0x5A;
    }
    Put(name, file);
    const Result skipped = Run({"-v", "-i", In(name)});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.err.find("recoloured already"), std::string::npos) << skipped.err;
    EXPECT_EQ(Get(name), file);
    EXPECT_EQ(Run({"-i", "--again", In(name)}).status, 1);
  }
}

TEST_F(Mark, AgainIsOnlyForInPlace) {
  Put("in.png", Encoded(Gradient(), FileFormat::Png));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--again", In("in.png"), In("out.png")},
        {"--again", "-o", In("o"), In("in.png")},
        {"--again", "--suffix", "-x", In("in.png")}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--again is for --in-place"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace monocolor
