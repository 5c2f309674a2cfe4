// HEIF and AVIF: photographs through both, their metadata and turns, what
// tells them apart, and the files they refuse.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "decoded.h"
#include "encoded.h"
#include "pixels.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::PixelAt;
using testing::Pixels;
using testing::Rgba;

// MONOCOLOR_SAMPLES and MONOCOLOR_REGRESSIONS are macros that must be defined before this point,
// each as something a path can be built from.
const fs::path kSamples = MONOCOLOR_SAMPLES;
const fs::path kRegressions = MONOCOLOR_REGRESSIONS;
// 67,108,864 pixels. This has to stay above 4096 x 4096 (16,777,216), because one refusal below
// depends on a picture of that size passing the limit and failing later.
constexpr std::uint64_t kMaxPixels = 1u << 26;
constexpr FileFormat kFormats[] = {FileFormat::Heif, FileFormat::Avif};

// The check is EXPECT and not ASSERT because a fatal assertion can only return from a void
// function. After a failed read the test goes on with whatever bytes holds.
Bytes Read(const fs::path& path) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(ReadFile(path, bytes, error)) << path << ": " << error;
  return bytes;
}

ImageFile Decoded(const Bytes& bytes) { return testing::DecodedPicture(bytes, kMaxPixels); }

using testing::Encoded;

// The mean difference of a channel, alpha included.
double MeanDifference(const Raster& a, const Raster& b) {
  const std::vector<Rgba> x = Pixels(a), y = Pixels(b);
  EXPECT_EQ(x.size(), y.size());
  double sum = 0;
  // The second bound keeps the loop inside both pictures when their sizes differ, since the EXPECT
  // above does not stop it.
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    sum += std::abs(x[i].r - y[i].r) + std::abs(x[i].g - y[i].g) + std::abs(x[i].b - y[i].b) +
           std::abs(x[i].a - y[i].a);
  // Four channels per pixel, so one channel off by 4 in a single-pixel picture gives 1.0. An empty
  // first picture gives 0 / 0, a NaN, which fails the caller's EXPECT_LE instead of passing as a
  // perfect match.
  return sum / (4.0 * static_cast<double>(x.size()));
}

// A little-endian EXIF block of one entry, the orientation.
Bytes ExifTurned(int orientation) {
  // The leading II is TIFF's little-endian mark, so the low byte of the orientation comes first,
  // and that one byte is enough for the values 1 to 8.
  return {
      'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(orientation),
      0,   0,   0,  0, 0, 0, 0};
}

std::string XmpTurned(char orientation) {
  // Takes the digit as a character, '6' and not 6. The turn test compares whole strings, so two
  // results may differ in nothing but that digit.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
         "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' tiff:Orientation='" +
         std::string(1, orientation) + "'/></rdf:RDF></x:xmpmeta>";
}

// Every pixel different from its neighbours: a turn or a mirror shows.
ImageFile Pattern(std::int32_t width, std::int32_t height, PixelLayout layout) {
  ImageFile image;
  Raster& r = image.raster;
  // Rows are packed with no padding. Width is widened to size_t first, so the whole product is
  // computed in that type.
  r = {width, height, layout,
       Bytes(static_cast<std::size_t>(width) * height * BytesPerPixel(layout))};
  // Steps of 7 alone would repeat every 256 bytes; i / 97 shifts the sequence as it goes on. Byte
  // 1 is 7, byte 2 is 14, and byte 97 is 679 + 1 = 680, stored as 168. With alpha in the layout,
  // the alpha bytes vary as well.
  for (std::size_t i = 0; i < r.pixels.size(); ++i) r.pixels[i] = std::uint8_t(i * 7 + i / 97);
  return image;
}

TEST(HeifAvif, PhotographsComeBackWithinTheirQualityAndLosslessExactly) {
  const struct {
    const char* sample;
    bool lossless;
    // Read for the lossy cases alone; the lossless ones compare the pixel bytes directly.
    double mean;  // the mean difference of a channel allowed
  } cases[] = {
      {"blossom.png", false, 1.5},
      {"alpha.png", false, 1.5},
      {"blossom.png", true, 0},
      {"alpha.png", true, 0},
  };
  for (const FileFormat format : kFormats)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(FormatName(format)) + " " + c.sample +
                   (c.lossless ? " lossless" : ""));
      const ImageFile photo = Decoded(Read(kSamples / c.sample));
      EncodeOptions options;
      options.lossless = c.lossless;
      const ImageFile back = Decoded(Encoded(photo, format, options));
      EXPECT_EQ(back.format, format);
      // Layout and size are fatal checks because the raw byte comparison below means something
      // only when both rasters are laid out alike.
      ASSERT_EQ(back.raster.layout, photo.raster.layout);
      ASSERT_EQ(back.raster.width, photo.raster.width);
      ASSERT_EQ(back.raster.height, photo.raster.height);
      if (c.lossless) {
        EXPECT_EQ(back.raster.pixels, photo.raster.pixels);
      } else {
        EXPECT_LE(MeanDifference(back.raster, photo.raster), c.mean);
      }
    }
}

TEST(HeifAvif, QualityAppliesAndThreadsNeverChangeTheBytes) {
  const ImageFile photo = Decoded(Read(kSamples / "blossom.png"));
  for (const FileFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    // one keeps the default thread count and many asks for five; the two are otherwise equal, so
    // any difference in their files would come from threading.
    EncodeOptions low, one, many;
    low.jpegQuality = 40;
    many.threads = 5;
    const Bytes fine = Encoded(photo, format, one);
    // Quality 40 has to save more than a quarter of the default file. A setting that was ignored
    // would give files of equal size and fail here.
    EXPECT_LT(Encoded(photo, format, low).size(), fine.size() * 3 / 4);
    EXPECT_EQ(Encoded(photo, format, many), fine);
    // The lossy comparison is finished by now, so the same two option sets are reused to check
    // that lossless files do not depend on the thread count either.
    one.lossless = many.lossless = true;
    EXPECT_EQ(Encoded(photo, format, many), Encoded(photo, format, one));
  }
}

TEST(HeifAvif, GreyPicturesAndAlphaAreKept) {
  for (const FileFormat format : kFormats)
    for (const PixelLayout layout : {PixelLayout::BGR, PixelLayout::RGBA, PixelLayout::BGRA}) {
      SCOPED_TRACE(std::string(FormatName(format)) + " layout " + std::to_string(int(layout)));
      EncodeOptions lossless;
      lossless.lossless = true;
      // Colour, in a layout of blue first or with alpha, comes back as RGB(A).
      const ImageFile colour = Pattern(19, 13, layout);
      const ImageFile back = Decoded(Encoded(colour, format, lossless));
      // Compared through Pixels and not as raw bytes: the source may hold blue first while the
      // decoded raster holds red first.
      EXPECT_EQ(Pixels(back.raster), Pixels(colour.raster));
      EXPECT_FALSE(back.grey);
      // A grey picture goes as one plane: grey again, every pixel as it was.
      ImageFile grey = colour;
      const int bytes = BytesPerPixel(layout);
      // Green is the middle byte in both RGB and BGR orders, so copying byte 1 over bytes 0 and 2
      // makes the pixel grey in each of these layouts. A fourth byte, alpha, is left as it was.
      for (std::size_t i = 0; i < grey.raster.pixels.size(); i += bytes)
        grey.raster.pixels[i] = grey.raster.pixels[i + 2] = grey.raster.pixels[i + 1];
      // Set only after the pixels have been made grey, so that the flag is true of them.
      grey.grey = true;
      const Bytes file = Encoded(grey, format, lossless);
      const ImageFile greyBack = Decoded(file);
      EXPECT_TRUE(greyBack.grey);
      EXPECT_EQ(Pixels(greyBack.raster), Pixels(grey.raster));
      // Both files carry the same alpha and the same size of picture, so the saving has to come
      // from the colour.
      EXPECT_LT(file.size(), Encoded(colour, format, lossless).size());
    }
}

TEST(HeifAvif, MetadataGoesBothWays) {
  ImageFile photo = Decoded(Read(kSamples / "blossom.png"));
  // These preconditions give the comparisons below their force: two empty profiles would also be
  // equal. The orientation must be 1 because any other would come back rewritten to 1, and the
  // EXIF bytes would then differ.
  ASSERT_FALSE(photo.metadata.iccProfile.empty());
  ASSERT_FALSE(photo.metadata.exif.empty());
  ASSERT_EQ(ExifOrientation(photo.metadata.exif), 1);
  // Orientation 1 again, so that the XMP can come back byte for byte.
  photo.metadata.xmp = XmpTurned('1');
  for (const FileFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    const ImageFile back = Decoded(Encoded(photo, format));
    EXPECT_EQ(back.metadata.iccProfile, photo.metadata.iccProfile);
    EXPECT_EQ(back.metadata.exif, photo.metadata.exif);
    EXPECT_EQ(back.metadata.xmp, photo.metadata.xmp);
    // The resolution, as the EXIF states it.
    EXPECT_EQ(back.metadata.xPixelsPerMetre, photo.metadata.xPixelsPerMetre);
    // The count of text chunks is the whole list, so the profile, EXIF, XMP and resolution must
    // not be reported as lost.
    EXPECT_EQ(
        LeftOutOf(photo.metadata, format),
        std::vector<std::string>{std::to_string(photo.metadata.text.size()) + " text chunks"});
  }
}

// An EXIF orientation written becomes the file's own turn; read, the turn
// is applied and the orientation says 1: upright once, never twice.
TEST(HeifAvif, TurnsAreAppliedOnce) {
  for (const FileFormat format : kFormats)
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(std::string(FormatName(format)) + " orientation " + std::to_string(orientation));
      // The sides differ so that the quarter turns, orientations 5 to 8, show in the size: 24 x 10
      // becomes 10 x 24.
      ImageFile image = Pattern(24, 10, PixelLayout::RGB);
      image.metadata.exif = ExifTurned(orientation);
      // EXIF and XMP state the same turn, so a reader that obeyed both would turn the picture
      // twice and fail.
      image.metadata.xmp = XmpTurned(char('0' + orientation));
      EncodeOptions lossless;
      lossless.lossless = true;
      const ImageFile back = Decoded(Encoded(image, format, lossless));
      // Oriented is the reference here: the test shows that the file's turn agrees with it for all
      // eight orientations.
      const Raster upright = Oriented(image.raster, orientation);
      // 24 x 10 and 10 x 24 take the same number of bytes, so the pixel comparison alone would not
      // tell the shapes apart.
      ASSERT_EQ(back.raster.width, upright.width);
      EXPECT_EQ(back.raster.pixels, upright.pixels);
      EXPECT_EQ(ExifOrientation(back.metadata.exif), 1);
      // The XMP has to be reset along with the EXIF, or a program reading it would turn an upright
      // picture again.
      EXPECT_EQ(back.metadata.xmp, XmpTurned('1'));
    }
}

// Grey pictures through libheif itself: a file of widths.size() of them,
// the last the primary, of the bits asked (sample x, y = x + 16 y at 8),
// lossless where they are 8.
Bytes GreyPictures(heif_compression_format compression, std::vector<int> widths, int bits) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  // Fails here when the linked libheif has no encoder for the compression asked.
  EXPECT_EQ(heif_context_get_encoder_for_format(context, compression, &encoder).code,
            heif_error_Ok);
  if (bits == 8) heif_encoder_set_lossless(encoder, 1);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image_handle* last = nullptr;
  for (const int width : widths) {
    heif_image* image = nullptr;
    heif_image_create(width, 8, heif_colorspace_monochrome, heif_chroma_monochrome, &image);
    heif_image_add_plane(image, heif_channel_Y, width, 8, bits);
    int stride = 0;
    // libheif may pad its rows, so the loops step by the stride it reports, which is in bytes even
    // for samples of two bytes.
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_Y, &stride);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < width; ++x) {
        // The remainder matters only for widths above 144, where x + 16 * 7 reaches 256.
        const int v = (x + 16 * y) % 256;
        if (bits == 8) {
          plane[y * stride + x] = std::uint8_t(v);
        } else {
          // Widens 8 bits to the full range by repeating the top bits below. At 10 bits, 255
          // becomes 1020 | 3 = 1023 and 53 becomes 212 | 0 = 212.
          const auto high = std::uint16_t(v << (bits - 8) | v >> (16 - bits));
          // Each sample takes two bytes in the host's byte order; memcpy writes them through the
          // byte pointer without needing it aligned for 16 bits.
          std::memcpy(plane + y * stride + 2 * x, &high, 2);
        }
      }
    // The encode call below overwrites last with a new handle, so the one before must be released
    // first or it would leak.
    if (last != nullptr) heif_image_handle_release(last);
    const heif_error e = heif_context_encode_image(context, image, encoder, nullptr, &last);
    EXPECT_EQ(e.code, heif_error_Ok) << e.message;
    heif_image_release(image);
  }
  // The handle is still needed here, so it is released only afterwards. widths must not be empty,
  // or last would still be null.
  heif_context_set_primary_image(context, last);
  heif_image_handle_release(last);
  heif_encoder_release(encoder);
  Bytes out;
  // The lambda captures nothing, so it converts to the C callback libheif expects. It reaches the
  // output through to, the &out handed to heif_context_write, and appends, so data arriving in
  // several pieces would still join up.
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* to) {
                       auto* bytes = static_cast<const std::uint8_t*>(data);
                       static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), bytes,
                                                       bytes + size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  EXPECT_EQ(heif_context_write(context, &writer, &out).code, heif_error_Ok);
  heif_context_free(context);
  return out;
}

TEST(HeifAvif, WhatIsPassedOverIsNamed) {
  for (const auto compression : {heif_compression_HEVC, heif_compression_AV1}) {
    SCOPED_TRACE(compression);
    // The primary picture alone.
    ImageFile image = Decoded(GreyPictures(compression, {8, 16}, 8));
    // The 16-wide picture was added second and made primary, so this width shows that the primary
    // is decoded and not simply the first one stored.
    EXPECT_EQ(image.raster.width, 16);
    EXPECT_EQ(image.warnings, std::vector<std::string>{"only the first of 2 images is written"});
    // 10 bits to 8, as phones write HDR pictures (libheif's libaom takes no
    // grey of 10 bits).
    if (compression != heif_compression_HEVC) continue;
    image = Decoded(GreyPictures(compression, {16}, 10));
    EXPECT_TRUE(image.grey);
    EXPECT_EQ(image.warnings, std::vector<std::string>{"10-bit channels written as 8-bit"});
    // The sample at (5, 3) is 53, stored as 212 in 10 bits and 53 again in 8. The margin of 3 is
    // for the lossy coding used when the depth is not 8.
    EXPECT_NEAR(PixelAt(image.raster, 5, 3).g, 5 + 16 * 3, 3);
  }
}

// 10-bit rows take twice their samples in bytes: planes that libde265
// took as half as wide as they are had each row's right part overwritten.
TEST(HeifAvif, TenBitPicturesDecodeAcrossTheirWidth) {
  for (const int width : {200, 1000}) {
    SCOPED_TRACE(width);
    const ImageFile image = Decoded(GreyPictures(heif_compression_HEVC, {width}, 10));
    ASSERT_EQ(image.raster.width, width);
    for (int x = 0; x < width; x += 7) {
      const int v = (x + 16 * 3) % 256;
      if (v < 8 || v > 248) continue;  // by the steps where it wraps
      EXPECT_NEAR(PixelAt(image.raster, x, 3).g, v, 4) << "at " << x;
    }
  }
}

// The primary picture as libheif's own HEVC decoder gives it, converted as
// the reader converts it: interleaved 8-bit RGB or RGBA, row after row.
Bytes LibheifPixels(const Bytes& file) {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  options->convert_hdr_to_8bit = 1;
  Bytes pixels;
  if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code ==
          heif_error_Ok &&
      heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options)
            .code == heif_error_Ok) {
      int stride = 0;
      const std::uint8_t* plane =
          heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
      const int width = heif_image_get_width(image, heif_channel_interleaved) * (alpha ? 4 : 3);
      for (int y = 0; y < heif_image_get_height(image, heif_channel_interleaved); ++y)
        pixels.insert(pixels.end(), plane + y * stride, plane + y * stride + width);
    }
  }
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_decoding_options_free(options);
  heif_context_free(context);
  return pixels;
}

// Our HEVC decoder turns libde265's sample adaptive offsets off and on
// again around its pictures' allocation: a valid file comes back as
// libheif's own decoder gives it, offsets and all.
TEST(HeifAvif, ValidHevcDecodesAsLibheifsOwnDecoderGivesIt) {
  EncodeOptions lossy, lossless;
  lossless.lossless = true;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"blossom", Encoded(Decoded(Read(kSamples / "blossom.png")), FileFormat::Heif, lossy)},
      {"blossom lossless",
       Encoded(Decoded(Read(kSamples / "blossom.png")), FileFormat::Heif, lossless)},
      {"alpha", Encoded(Decoded(Read(kSamples / "alpha.png")), FileFormat::Heif, lossy)},
      {"10-bit grey", GreyPictures(heif_compression_HEVC, {200}, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes own = LibheifPixels(c.file);
    ASSERT_FALSE(own.empty());
    const ImageFile image = Decoded(c.file);
    const Raster& r = image.raster;
    const auto row = static_cast<std::size_t>(r.width) * (r.layout == PixelLayout::RGBA ? 4 : 3);
    Bytes ours;
    for (std::int32_t y = 0; y < r.height; ++y)
      ours.insert(ours.end(), r.pixels.begin() + y * r.stride(),
                  r.pixels.begin() + y * r.stride() + static_cast<std::ptrdiff_t>(row));
    EXPECT_TRUE(ours == own) << "the pixels differ from libheif's own decoder's";
  }
}

// ---- Telling them apart.

Bytes BoxOf(const char* type, const Bytes& body) {
  // A box's size counts its own 8 bytes of size and type and is written high byte first: a body of
  // 20 bytes gives 28. type must hold at least four characters.
  const std::size_t size = body.size() + 8;
  Bytes box = {std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
               std::uint8_t(size)};
  box.insert(box.end(), type, type + 4);
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

Bytes Brands(const std::vector<const char*>& brands) {
  Bytes body;
  // The first brand is the major one and the minor version follows it alone; the others are the
  // compatible brands. Four brands make a body of 4 + 4 + 12 = 20 bytes.
  for (std::size_t i = 0; i < brands.size(); ++i) {
    body.insert(body.end(), brands[i], brands[i] + 4);
    if (i == 0) body.insert(body.end(), {0, 0, 0, 0});  // the minor version
  }
  return BoxOf("ftyp", body);
}

// A meta box listing one item of the type.
Bytes MetaListing(const char* itemType) {
  // The boxes are built from the inside out, infe within iinf within meta, because BoxOf takes
  // each size from a finished body.
  Bytes infe = {2, 0, 0, 0, 0, 1, 0, 0};
  infe.insert(infe.end(), itemType, itemType + 4);
  infe.push_back(0);
  Bytes iinf = {0, 0, 0, 0, 0, 1};
  const Bytes item = BoxOf("infe", infe);
  iinf.insert(iinf.end(), item.begin(), item.end());
  Bytes meta = {0, 0, 0, 0};
  const Bytes list = BoxOf("iinf", iinf);
  meta.insert(meta.end(), list.begin(), list.end());
  return BoxOf("meta", meta);
}

Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HeifAvif, SniffedByTheirBrandsAndTheirPictures) {
  const std::optional<FileFormat> heif = FileFormat::Heif, avif = FileFormat::Avif, none;
  const Bytes phone = Brands({"heic", "mif1", "heic", "miaf"});
  // A brand naming the codec settles the format wherever it stands in the list. With general
  // brands alone the item type in the meta box decides, and without one the answer is HEIF. The
  // box cut at 11 bytes holds its 8-byte header and three of the major brand's four characters.
  const struct {
    const char* what;
    Bytes head;
    std::optional<FileFormat> is;
  } cases[] = {
      {"a phone's HEIC", phone, heif},
      {"10-bit HEIC", Brands({"heix", "mif1"}), heif},
      {"a HEVC sequence", Brands({"msf1", "hevc"}), heif},
      {"general brand first, HEVC's after", Brands({"mif1", "heic"}), heif},
      {"AVIF", Brands({"avif", "mif1", "miaf"}), avif},
      {"an AVIF sequence", Brands({"avis", "msf1"}), avif},
      {"general brand first, AVIF's after", Brands({"mif1", "avif"}), avif},
      {"general brand, AV1 picture", Joined(Brands({"mif1", "miaf"}), MetaListing("av01")), avif},
      {"general brand, HEVC picture", Joined(Brands({"mif1", "miaf"}), MetaListing("hvc1")), heif},
      {"general brand, nothing after", Brands({"mif1", "miaf"}), heif},
      {"an MP4 video", Brands({"isom", "iso2", "mp41"}), none},
      {"a QuickTime movie", Brands({"qt  ", "qt  "}), none},
      {"a brand cut short", Bytes(phone.begin(), phone.begin() + 11), none},
      {"no file type box first", Joined(MetaListing("hvc1"), Brands({"heic"})), none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectFormat(c.head), c.is);
  }
  // Extensions and names.
  for (const char* path : {"a.heic", "a.HEIF", "a.hif"}) EXPECT_EQ(FormatOfPath(path), heif);
  EXPECT_EQ(FormatOfPath("a.avif"), avif);
  EXPECT_EQ(FormatOfName("heic"), heif);
}

// ---- Refusals.

TEST(HeifAvif, HostileAndDamagedFilesAreRefusedWithTheirCause) {
  // The files of fuzz/regressions are each refused before their pixels
  // are decoded, as its MANIFEST says; what a batch reckons those of a grid
  // take knows of the grid's canvas too.
  for (const char* file : {"heif-grid-read-past-its-idat-as-24681x27759.heic",
                           "heif-grid-of-iloc-version-1-with-4-byte-indices-as-24681x27759.heic",
                           "heif-grid-of-iloc-with-1-byte-indices-as-24681x27759.heic"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(HeaderPixels(Read(kRegressions / file)), 24681u * 27759);
  }
  ImageFile image;
  std::string error;
  const ImageFile photo = Decoded(Read(kSamples / "blossom.png"));
  for (const FileFormat format : kFormats) {
    SCOPED_TRACE(FormatName(format));
    const Bytes file = Encoded(photo, format);
    // One pixel fewer than it holds.
    EXPECT_FALSE(DecodeImageFile(file, 500 * 500 - 1, image, error));
    EXPECT_EQ(error, PixelLimitMessage(500, 500, 500 * 500 - 1));
    // Cut anywhere: one line of why, never a picture.
    for (const std::size_t size : {std::size_t{24}, std::size_t{200}, file.size() - 100}) {
      EXPECT_FALSE(DecodeImageFile({file.data(), size}, kMaxPixels, image, error)) << size;
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
  }
  // What x265 codes no picture of, said before it is tried; AV1 takes it.
  const ImageFile thin = Pattern(5000, 8, PixelLayout::RGB);
  Bytes out;
  EXPECT_FALSE(EncodeImageFile(thin, FileFormat::Heif, {}, out, error));
  EXPECT_EQ(error,
            "too long and thin for HEIF: a side of more than 4216 pixels needs the other of 32 or "
            "more");
  EXPECT_EQ(Decoded(Encoded(thin, FileFormat::Avif)).raster.width, 5000);
}

// ---- The command.

class HeifCommand : public testing::Command {};

// A JPEG whose EXIF turns it: the HEIC written from it is upright, and so
// is the PNG written from that, each turned once.
TEST_F(HeifCommand, JpegToHeicToPngIsUprightOnce) {
  // Stored 40 x 20, light on the left; turned a quarter clockwise it is 20
  // x 40, light at the top.
  ImageFile jpeg;
  jpeg.raster = {40, 20, PixelLayout::RGB, Bytes(40 * 20 * 3, 20)};
  // Twenty pixels of three bytes cover the left half of each 40-pixel row with 235; the right half
  // keeps 20.
  for (std::int32_t y = 0; y < 20; ++y) std::fill_n(jpeg.raster.row(y), 20 * 3, std::uint8_t{235});
  jpeg.metadata.exif = ExifTurned(6);
  Put("in.jpg", Encoded(jpeg, FileFormat::Jpeg));
  ASSERT_EQ(RunWarningsOnly({In("in.jpg"), In("out.heic")}), 0);
  ASSERT_EQ(RunWarningsOnly({In("out.heic"), In("back.png")}), 0);
  for (const char* name : {"out.heic", "back.png"}) {
    SCOPED_TRACE(name);
    const ImageFile image = Decoded(Get(name));
    // Compares the format found in the file's contents with the one its extension names, so a PNG
    // written under the .heic name would fail.
    EXPECT_EQ(image.format, FormatOfPath(name));
    // A turn left out or applied twice would leave the picture 40 wide.
    ASSERT_EQ(image.raster.width, 20);
    ASSERT_EQ(image.raster.height, 40);
    // The bounds sit well inside 235 and 20 because the JPEG and the HEIC are both lossy; the two
    // points lie far from the edge at row 20. A turn the wrong way would put the light half at the
    // bottom.
    EXPECT_GT(PixelAt(image.raster, 10, 5).g, 200);
    EXPECT_LT(PixelAt(image.raster, 10, 35).g, 50);
    EXPECT_EQ(ExifOrientation(image.metadata.exif), 1);
  }
}

// A damaged file decodes to one outcome and the same pixels whatever the
// heap held: each regression file read under two fill bytes of malloc's
// (ASan's own under the sanitizer), in a process of its own.
TEST_F(HeifCommand, DamagedFilesGiveTheSamePixelsWhateverTheHeapHeld) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kRegressions)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("heif-") && !name.starts_with("avif-")) continue;
    SCOPED_TRACE(name);
    ++files;
    std::vector<std::pair<testing::Result, Bytes>> runs;
    for (const char* fill : {"1", "254"}) {
      const std::string before =
          std::string("MALLOC_PERTURB_=") + fill +
          " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}malloc_fill_byte=" + fill +
          ":max_malloc_fill_size=4294967295 ";
      const testing::Result r =
          Run({"--threads", "2", entry.path().string(), In("out.png")}, before);
      runs.emplace_back(r, r.status == 0 ? Get("out.png") : Bytes{});
      fs::remove(In("out.png"));
    }
    EXPECT_EQ(runs[0].first.status, runs[1].first.status);
    EXPECT_EQ(runs[0].first.err, runs[1].first.err);
    EXPECT_TRUE(runs[0].second == runs[1].second) << "the pictures differ";
  }
  EXPECT_GE(files, 10);
}

}  // namespace
}  // namespace monocolor
