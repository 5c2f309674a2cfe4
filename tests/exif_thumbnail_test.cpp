// EXIF that stays true to the picture written: the thumbnail made as the
// picture is, and the pixel dimensions after turning.
#include <gtest/gtest.h>
#include <libexif/exif-data.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "decoded.h"
#include "pixels.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The byte order of the blocks built through libexif here. ShortIn decodes with it too, so it
// cannot read a big-endian block.
constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;
// Holds a zero and bytes above 0x7F, so handling it as text would damage it. ExpectRestKept looks
// for this exact run in the raw block.
const Bytes kMakerNote = {'A', 'c', 'm', 'e', 'N', 'o', 't', 'e', 0, 1, 2, 3, 0xFE, 0xFF};

struct Unref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using Exif = std::unique_ptr<ExifData, Unref>;

// Takes a block that starts at the byte-order mark and puts back the six-byte header libexif
// expects. The options keep libexif from dropping unknown tags, correcting entries to the
// specification or rewriting the maker note, so the tests see what the block holds.
Exif Load(const Bytes& block) {
  Bytes full = {'E', 'x', 'i', 'f', 0, 0};
  full.insert(full.end(), block.begin(), block.end());
  Exif data(exif_data_new());
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(data.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  exif_data_load_data(data.get(), full.data(), static_cast<unsigned int>(full.size()));
  return data;
}

// The inverse of Load: libexif writes the six-byte header first, and it is cut off here. The
// buffer belongs to the caller and has to be freed.
Bytes Save(ExifData* data) {
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &saved, &size);
  Bytes block(saved + 6, saved + size);  // from the byte-order mark on
  std::free(saved);
  return block;
}

// components counts values, not bytes, and value must already be in the byte order of data. The
// entry's bytes come from the allocator the entry was made with, because the entry frees them
// through it. The directory takes its own reference, so dropping ours leaves it the owner.
void Add(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components,
         const Bytes& value) {
  ExifMem* mem = exif_mem_new_default();
  ExifEntry* e = exif_entry_new_mem(mem);
  e->tag = tag;
  e->format = format;
  e->components = components;
  e->size = static_cast<unsigned int>(value.size());
  e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
  std::memcpy(e->data, value.data(), value.size());
  exif_content_add_entry(data->ifd[ifd], e);
  exif_entry_unref(e);
  exif_mem_unref(mem);
}
void AddShort(ExifData* data, ExifIfd ifd, ExifTag tag, unsigned value) {
  Bytes b(2);
  exif_set_short(b.data(), kOrder, static_cast<ExifShort>(value));
  Add(data, ifd, tag, EXIF_FORMAT_SHORT, 1, b);
}
void AddLong(ExifData* data, ExifIfd ifd, ExifTag tag, std::uint32_t value) {
  Bytes b(4);
  exif_set_long(b.data(), kOrder, value);
  Add(data, ifd, tag, EXIF_FORMAT_LONG, 1, b);
}
// An ASCII entry counts its closing zero: "Acme" has 5 components.
void AddText(ExifData* data, ExifIfd ifd, ExifTag tag, std::string_view text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  Add(data, ifd, tag, EXIF_FORMAT_ASCII, b.size(), b);
}

// What a thumbnail directory describes.
enum class Thumb { None, Jpeg, Uncompressed };

// A camera's block: IFD0 with the orientation and the make, an EXIF
// directory with the pixel dimensions (as SHORTs, as some cameras write
// them), the date and a maker note, and IFD1 for the thumbnail, whose own
// orientation is the picture's. padding, in a user comment, makes it larger.
Bytes CameraBlock(int orientation, Thumb thumb, const Bytes& jpeg = {}, std::size_t padding = 0) {
  Exif data(exif_data_new());
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // Set before the first entry is added: changing the order later makes libexif swap the values
  // already there, which Add has been given in kOrder.
  exif_data_set_byte_order(data.get(), kOrder);
  AddShort(data.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, static_cast<unsigned>(orientation));
  AddText(data.get(), EXIF_IFD_0, EXIF_TAG_MAKE, "Acme");
  AddShort(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, 640);
  AddShort(data.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, 480);
  AddText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:05:06 07:08:09");
  Add(data.get(), EXIF_IFD_EXIF, EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED, kMakerNote.size(),
      kMakerNote);
  if (padding > 0)
    Add(data.get(), EXIF_IFD_EXIF, EXIF_TAG_USER_COMMENT, EXIF_FORMAT_UNDEFINED, padding,
        Bytes(padding, 'x'));
  if (thumb == Thumb::Jpeg) {
    AddShort(data.get(), EXIF_IFD_1, EXIF_TAG_COMPRESSION, 6);
    AddShort(data.get(), EXIF_IFD_1, EXIF_TAG_ORIENTATION, static_cast<unsigned>(orientation));
    // Allocated with malloc because the ExifData takes ownership and frees the thumbnail with its
    // default allocator.
    data->data = static_cast<unsigned char*>(std::malloc(jpeg.size()));
    std::memcpy(data->data, jpeg.data(), jpeg.size());
    data->size = static_cast<unsigned int>(jpeg.size());
  } else if (thumb == Thumb::Uncompressed) {
    // Compression 1 means plain RGB pixels, here 16 * 8 * 3 = 384 bytes. Just the entries are
    // made; no thumbnail bytes are attached.
    AddShort(data.get(), EXIF_IFD_1, EXIF_TAG_COMPRESSION, 1);
    AddShort(data.get(), EXIF_IFD_1, EXIF_TAG_IMAGE_WIDTH, 16);
    AddShort(data.get(), EXIF_IFD_1, EXIF_TAG_IMAGE_LENGTH, 8);
    AddLong(data.get(), EXIF_IFD_1, EXIF_TAG_STRIP_OFFSETS, 8);
    AddLong(data.get(), EXIF_IFD_1, EXIF_TAG_STRIP_BYTE_COUNTS, 16 * 8 * 3);
  }
  return Save(data.get());
}

// Each entry of a directory: tag, format, count and value bytes.
using Entries = std::vector<std::tuple<int, int, unsigned long, Bytes>>;
// Values are compared as raw bytes and in directory order, so a reordered or reformatted entry
// counts as a difference.
Entries EntriesOf(const Bytes& block, ExifIfd ifd) {
  const Exif data = Load(block);
  Entries out;
  const ExifContent* c = data->ifd[ifd];
  for (unsigned i = 0; i < c->count; ++i) {
    const ExifEntry* e = c->entries[i];
    out.emplace_back(e->tag, e->format, e->components, Bytes(e->data, e->data + e->size));
  }
  return out;
}

// Without a thumbnail libexif leaves a null pointer and size 0, which makes an empty vector.
Bytes ThumbnailOf(const Bytes& block) {
  const Exif data = Load(block);
  return Bytes(data->data, data->data + data->size);
}

// Reads the number whether it is stored as SHORT, LONG or SLONG, so a test can compare values
// apart from their format; FormatIn checks the format. No value means the entry is absent, which
// differs from an entry holding 0.
std::optional<unsigned> ShortIn(const Bytes& block, ExifIfd ifd, ExifTag tag) {
  const Exif data = Load(block);
  const ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  if (e == nullptr) return std::nullopt;
  if (e->format == EXIF_FORMAT_SLONG) return static_cast<unsigned>(exif_get_slong(e->data, kOrder));
  return e->format == EXIF_FORMAT_LONG ? exif_get_long(e->data, kOrder)
                                       : exif_get_short(e->data, kOrder);
}

std::optional<int> FormatIn(const Bytes& block, ExifIfd ifd, ExifTag tag) {
  const Exif data = Load(block);
  const ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag);
  if (e == nullptr) return std::nullopt;
  return e->format;
}

using testing::Rgba;
// Red and blue are 190 apart in both colours, so JPEG loss cannot change which of the two is
// larger, and TwoTone relies on that.
constexpr Rgba kRed{220, 30, 30}, kBlue{30, 30, 220};

// width x height, the left half red and the right half blue, in 8 x 8 blocks
// so that JPEG keeps the halves apart.
Bytes TwoHalvesJpeg(std::int32_t width = 16, std::int32_t height = 8) {
  ImageFile image;
  image.raster = {width, height, PixelLayout::RGB, {}};
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      // At the default width of 16 the colour changes at x = 8, exactly on a block edge.
      const Rgba c = x < width / 2 ? kRed : kBlue;
      image.raster.pixels.insert(image.raster.pixels.end(), {c.r, c.g, c.b});
    }
  Bytes out;
  std::string error;
  EXPECT_TRUE(EncodeJpeg(image, {}, out, error)) << error;
  return out;
}

// The two tones a recolour makes: reddish pixels dark, the rest bright.
struct Tones {
  Rgba dark, bright;
};
// The returned function keeps its own copy of the tones but just the pointer to calls, so the
// counter must outlive it.
std::function<bool(Raster&)> TwoTone(Tones tones, int* calls = nullptr) {
  return [=](Raster& raster) {
    if (calls != nullptr) ++*calls;
    const int bytes = BytesPerPixel(raster.layout), red = RedOffset(raster.layout);
    // Walks the pixels as one run without row padding, which the raster must therefore not have.
    for (std::size_t i = 0; i < raster.pixels.size(); i += static_cast<std::size_t>(bytes)) {
      std::uint8_t* p = raster.pixels.data() + i;
      // Red sits at offset 0 or 2 and blue at the other, hence 2 - red; green is 1 in both layouts
      // and a fourth byte is left alone. A grey pixel, with red equal to blue, becomes bright.
      const Rgba c = p[red] > p[2 - red] ? tones.dark : tones.bright;
      p[red] = c.r, p[1] = c.g, p[2 - red] = c.b;
    }
    return true;
  };
}

// The tolerance of 8 allows for the loss of JPEG coding.
void ExpectNear(const Raster& raster, std::int32_t x, std::int32_t y, Rgba want) {
  const Rgba got = testing::PixelAt(raster, x, y);
  EXPECT_NEAR(got.r, want.r, 8) << x << "," << y;
  EXPECT_NEAR(got.g, want.g, 8) << x << "," << y;
  EXPECT_NEAR(got.b, want.b, 8) << x << "," << y;
}

// Everything but IFD1 and the thumbnail is as it was.
void ExpectRestKept(const Bytes& before, const Bytes& after) {
  // Entries are compared through libexif, but the maker note is also searched for in the raw
  // bytes, so the check does not rest on libexif's parsing alone.
  EXPECT_EQ(EntriesOf(after, EXIF_IFD_0), EntriesOf(before, EXIF_IFD_0));
  EXPECT_EQ(EntriesOf(after, EXIF_IFD_EXIF), EntriesOf(before, EXIF_IFD_EXIF));
  EXPECT_NE(std::search(after.begin(), after.end(), kMakerNote.begin(), kMakerNote.end()),
            after.end());
}

// Both must be gone: entries left in IFD1 would describe a picture that is no longer there.
void ExpectNoThumbnail(const Bytes& block) {
  EXPECT_TRUE(ThumbnailOf(block).empty());
  EXPECT_TRUE(EntriesOf(block, EXIF_IFD_1).empty());
}

TEST(ExifThumbnail, MadeAsThePictureIs) {
  // Plum has coloured tones and ink has neutral ones, so only an ink thumbnail is expected to come
  // back as grey.
  constexpr Tones kPlum{{0x20, 0x10, 0x40}, {0xF0, 0xE0, 0xC0}};
  constexpr Tones kInk{{0, 0, 0}, {255, 255, 255}};
  // The red half of the stored 16 x 8 thumbnail, as it is shown.
  enum Where { Left, Right, Top, Bottom };
  // Orientation 2 mirrors the picture, so red moves to the right. Orientations 6 and 8 are quarter
  // turns that make 16 x 8 into 8 x 16, with the stored left edge going to the top for 6 and to
  // the bottom for 8.
  const struct {
    int orientation;
    Tones tones;
    std::int32_t width, height;
    Where red;
    bool grey;
  } cases[] = {
      {1, kPlum, 16, 8, Left, false}, {2, kPlum, 16, 8, Right, false},
      {6, kPlum, 8, 16, Top, false},  {8, kPlum, 8, 16, Bottom, false},
      {6, kInk, 8, 16, Top, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (c.grey ? ", grey" : ""));
    const Bytes before = CameraBlock(c.orientation, Thumb::Jpeg, TwoHalvesJpeg());
    Bytes exif = before;
    int calls = 0;
    RedoExifThumbnail(exif, c.orientation, TwoTone(c.tones, &calls));
    // A second call would recolour pixels that are already recoloured.
    EXPECT_EQ(calls, 1);
    const ImageFile thumbnail = testing::DecodedPicture(ThumbnailOf(exif), 1u << 24);
    const Raster& r = thumbnail.raster;
    ASSERT_EQ(r.width, c.width);
    ASSERT_EQ(r.height, c.height);
    EXPECT_EQ(thumbnail.grey, c.grey);
    const bool across = c.red == Left || c.red == Right;
    const bool redFirst = c.red == Left || c.red == Top;
    // The middles of the two halves: the dark tone where the red was.
    const std::int32_t x0 = across ? r.width / 4 : r.width / 2;
    // For 16 x 8 the two points are (4,4) and (12,4), for 8 x 16 they are (4,4) and (4,12): four
    // pixels from the colour change at 8, where JPEG would blur the tones.
    const std::int32_t y0 = across ? r.height / 2 : r.height / 4;
    const std::int32_t x1 = across ? r.width * 3 / 4 : x0, y1 = across ? y0 : r.height * 3 / 4;
    ExpectNear(r, x0, y0, redFirst ? c.tones.dark : c.tones.bright);
    ExpectNear(r, x1, y1, redFirst ? c.tones.bright : c.tones.dark);
    // Turned, it is to be shown as stored.
    EXPECT_EQ(ShortIn(exif, EXIF_IFD_1, EXIF_TAG_ORIENTATION), 1u);
    EXPECT_EQ(ShortIn(exif, EXIF_IFD_1, EXIF_TAG_COMPRESSION), 6u);
    EXPECT_EQ(ExifOrientation(exif), c.orientation);  // the picture's is the caller's
    ExpectRestKept(before, exif);
  }
}

TEST(ExifThumbnail, OneThatCannotBeRedoneIsDropped) {
  const Bytes jpeg = TwoHalvesJpeg();
  // A flat grey JPEG of 2048 x 1024 pixels: small as a file, too many pixels
  // for a thumbnail.
  ImageFile wide;
  wide.raster = {2048, 1024, PixelLayout::RGB, Bytes(2048 * 1024 * 3, 128)};
  wide.grey = true;
  Bytes huge;
  std::string error;
  ASSERT_TRUE(EncodeJpeg(wide, {}, huge, error)) << error;
  // The file must fit with the other entries in a block of under 64 KB; otherwise the case would
  // test the block's size and not the pixel count.
  ASSERT_LT(huge.size(), 60000u);
  // recoloured says whether the recolour is reached at all: the first four blocks must be given up
  // before it, the last one because of it.
  const struct {
    const char* what;
    Bytes block;
    bool recoloured;
    bool recolourFails;
  } cases[] = {
      {"uncompressed", CameraBlock(6, Thumb::Uncompressed), false, false},
      {"not a JPEG", CameraBlock(6, Thumb::Jpeg, Bytes(200, 0x5A)), false, false},
      {"cut short", CameraBlock(6, Thumb::Jpeg, Bytes(jpeg.begin(), jpeg.begin() + 200)), false,
       false},
      {"too many pixels", CameraBlock(6, Thumb::Jpeg, huge), false, false},
      {"recolour fails", CameraBlock(6, Thumb::Jpeg, jpeg), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes sure there is an IFD1 to drop, since otherwise the check for its absence would pass
    // for nothing.
    ASSERT_FALSE(EntriesOf(c.block, EXIF_IFD_1).empty());
    Bytes exif = c.block;
    int calls = 0;
    const auto tones = TwoTone({{0, 0, 0}, {255, 255, 255}}, &calls);
    // The tones run first, so the call is counted even where the result is then turned into a
    // failure.
    RedoExifThumbnail(exif, 6, [&](Raster& r) { return tones(r) && !c.recolourFails; });
    EXPECT_EQ(calls, c.recoloured ? 1 : 0);
    ExpectNoThumbnail(exif);
    ExpectRestKept(c.block, exif);
  }
}

TEST(ExifThumbnail, OneThatWouldNotFitInAJpegSegmentIsDropped) {
  // A flat thumbnail made noisy by recolour grows by some kilobytes; the
  // block around it leaves less than that.
  ImageFile flat;
  flat.raster = {128, 128, PixelLayout::RGB, Bytes(128 * 128 * 3, 100)};
  Bytes jpeg;
  std::string error;
  ASSERT_TRUE(EncodeJpeg(flat, {}, jpeg, error)) << error;
  auto noise = [](Raster& r) {
    std::uint32_t seed = 1;
    // A generator with a fixed seed gives the same noise in each run. The unsigned arithmetic
    // wraps at 32 bits, and the top byte is taken because the low bits of such a sequence repeat
    // quickly.
    for (std::uint8_t& p : r.pixels) p = std::uint8_t((seed = seed * 1103515245 + 12345) >> 24);
    return true;
  };
  // A JPEG segment's two-byte length counts itself, leaving 65535 - 2 = 65533 bytes. The Exif
  // header takes 6 more, so the block may have 65527.
  const std::size_t room = 65533 - 6;
  const Bytes small = CameraBlock(1, Thumb::Jpeg, jpeg);
  // Leaves a little under 1000 bytes free, as the user comment's own entry takes some of them. The
  // small block shows that the noisy thumbnail grows by more than 1000, so here it cannot fit.
  const Bytes crowded = CameraBlock(1, Thumb::Jpeg, jpeg, room - small.size() - 1000);
  ASSERT_LE(crowded.size(), room);
  for (const Bytes* block : {&small, &crowded}) {
    // Both blocks get the same thumbnail and noise, so the room left is what decides between
    // keeping and dropping it.
    Bytes exif = *block;
    RedoExifThumbnail(exif, 1, noise);
    EXPECT_LE(exif.size(), room);
    ExpectRestKept(*block, exif);
    if (block == &small)
      EXPECT_GT(ThumbnailOf(exif).size(), jpeg.size() + 1000);
    else
      ExpectNoThumbnail(exif);
  }
}

TEST(ExifThumbnail, BlockWithoutOneOrUnreadableIsUntouched) {
  const Bytes blocks[] = {
      CameraBlock(6, Thumb::None),
      {},
      {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0},  // IFD0 past the end
      Bytes(64, 0x5A),
  };
  for (const Bytes& block : blocks) {
    Bytes exif = block;
    int calls = 0;
    RedoExifThumbnail(exif, 6, TwoTone({{0, 0, 0}, {255, 255, 255}}, &calls));
    // Compared whole: loading and saving the block again, even with equal entries, could change
    // its bytes.
    EXPECT_EQ(exif, block);
    EXPECT_EQ(calls, 0);
  }
}

TEST(ExifPixelDimensions, SetWhereTheBlockHasThem) {
  // A block with only PixelXDimension, as a LONG.
  Exif one(exif_data_new());
  exif_data_set_byte_order(one.get(), kOrder);
  AddShort(one.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, 1);
  AddLong(one.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, 640);
  const Bytes onlyX = Save(one.get());
  // Both as SLONGs, as some editors write them.
  Exif signedCounts(exif_data_new());
  exif_data_set_byte_order(signedCounts.get(), kOrder);
  // One buffer serves both values, because Add copies the bytes into the entry.
  Bytes four(4);
  exif_set_slong(four.data(), kOrder, 4282);
  Add(signedCounts.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_SLONG, 1, four);
  exif_set_slong(four.data(), kOrder, 2844);
  Add(signedCounts.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_SLONG, 1, four);
  // An entry keeps its format where the new value fits. 70000 is above 65535, the most a SHORT
  // holds, so that entry has to become a LONG. An expected value of nullopt means the missing
  // entry must not be created.
  const struct {
    const char* what;
    Bytes block;
    std::int32_t width, height;
    std::optional<unsigned> x, y;
    std::optional<int> xFormat;
  } cases[] = {
      {"shorts", CameraBlock(1, Thumb::None), 300, 200, 300, 200, EXIF_FORMAT_SHORT},
      {"a short made a long", CameraBlock(1, Thumb::None), 70000, 200, 70000, 200,
       EXIF_FORMAT_LONG},
      {"only x, a long", onlyX, 300, 200, 300, std::nullopt, EXIF_FORMAT_LONG},
      {"signed longs", Save(signedCounts.get()), 500, 333, 500, 333, EXIF_FORMAT_SLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes exif = c.block;
    SetExifPixelDimensions(exif, c.width, c.height);
    EXPECT_EQ(ShortIn(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), c.x);
    EXPECT_EQ(ShortIn(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), c.y);
    EXPECT_EQ(FormatIn(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), c.xFormat);
    EXPECT_EQ(EntriesOf(exif, EXIF_IFD_0), EntriesOf(c.block, EXIF_IFD_0));
  }

  // None added where there are none, and what libexif cannot read is left.
  Exif none(exif_data_new());
  exif_data_set_byte_order(none.get(), kOrder);
  AddShort(none.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION, 1);
  AddText(none.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2024:05:06 07:08:09");
  // A readable block without dimensions, bytes that are no EXIF, and no block at all: the three
  // must come back byte for byte.
  for (const Bytes& block : {Save(none.get()), Bytes(64, 0x5A), Bytes{}}) {
    Bytes exif = block;
    SetExifPixelDimensions(exif, 300, 200);
    EXPECT_EQ(exif, block);
  }
}

TEST(PixelDimensions, EveryStatementOfTheSizeIsTheOneWritten) {
  ImageMetadata m;
  // The size appears as attributes in both kinds of quotes and as elements, one with spaces around
  // the number that must stay. tiff:ImageWidthNote and xtiff:ImageWidth contain a known name
  // without being it, so a plain substring search would wrongly change them.
  m.xmp =
      "<rdf:Description exif:PixelXDimension=\"4282\" exif:PixelYDimension='2844'\n"
      "  tiff:ImageWidthNote=\"7\">\n"
      "<tiff:ImageWidth>4282</tiff:ImageWidth><tiff:ImageLength> 2844 </tiff:ImageLength>\n"
      "<xtiff:ImageWidth>9</xtiff:ImageWidth></rdf:Description>";
  // The comment holds the old width as its text, and must stay: the key decides, not the value.
  m.text = {
      {"exif:PixelXDimension", "4282"}, {"exif:PixelYDimension", "2844"}, {"Comment", "4282"}};
  // This block says 640 x 480, unlike the XMP. The old values need not agree, since each is
  // replaced whatever it was.
  m.exif = CameraBlock(1, Thumb::None);
  SetPixelDimensions(m, 500, 333);
  EXPECT_EQ(m.xmp,
            "<rdf:Description exif:PixelXDimension=\"500\" exif:PixelYDimension='333'\n"
            "  tiff:ImageWidthNote=\"7\">\n"
            "<tiff:ImageWidth>500</tiff:ImageWidth><tiff:ImageLength> 333 </tiff:ImageLength>\n"
            "<xtiff:ImageWidth>9</xtiff:ImageWidth></rdf:Description>");
  const std::vector<std::pair<std::string, std::string>> text = {
      {"exif:PixelXDimension", "500"}, {"exif:PixelYDimension", "333"}, {"Comment", "4282"}};
  EXPECT_EQ(m.text, text);
  EXPECT_EQ(ShortIn(m.exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 500u);
  EXPECT_EQ(ShortIn(m.exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 333u);

  // Nothing is added where the metadata says nothing of the size.
  ImageMetadata none;
  none.xmp = "<x:xmpmeta/>";
  const ImageMetadata before = none;
  SetPixelDimensions(none, 500, 333);
  EXPECT_EQ(none, before);
}

TEST(ExifPixelDimensions, AutoOrientKeepsThemTrue) {
  // Orientation 3 is a half turn and keeps 8 x 6; 6 and 8 are quarter turns and give 6 x 8.
  for (int orientation : {3, 6, 8}) {
    SCOPED_TRACE(orientation);
    ImageFile image;
    image.raster = {8, 6, PixelLayout::RGB, Bytes(8 * 6 * 3, 77)};
    image.metadata.exif = CameraBlock(orientation, Thumb::None);
    // CameraBlock states 640 x 480, so the stored size is put in first, making the block true
    // before the turn.
    SetExifPixelDimensions(image.metadata.exif, 8, 6);
    AutoOrient(image);
    const Bytes& exif = image.metadata.exif;
    EXPECT_EQ(ShortIn(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION),
              static_cast<unsigned>(image.raster.width));
    EXPECT_EQ(ShortIn(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION),
              static_cast<unsigned>(image.raster.height));
    EXPECT_EQ(image.raster.width, orientation == 3 ? 8 : 6);
    // The pixels are now turned, so an orientation left at 6 would have a viewer turn them again.
    EXPECT_EQ(ExifOrientation(exif), 1);
  }
}

// A block larger than a JPEG segment holds (a camera's maker note in a PNG,
// WebP or JPEG XL), which libexif reads only the first 64 KB of: what the
// command changes is changed in place, and every byte past that kept.
TEST(ExifLargeBlock, ChangedInPlaceWithNothingLeftOut) {
  // Changes in place must write in the block's own byte order, so both are tried.
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    Bytes b(8);
    // Stores the low byte first for II and last for MM: 42 becomes 2A 00 or 00 2A. The helpers
    // refer to b itself, so they follow whatever block b holds.
    auto put16 = [&](std::size_t at, std::uint32_t v) {
      b[at + (little ? 0 : 1)] = static_cast<std::uint8_t>(v);
      b[at + (little ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
    };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i)
        b[at + (little ? i : 3 - i)] = static_cast<std::uint8_t>(v >> 8 * i);
    };
    auto get32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= std::uint32_t{b[at + (little ? i : 3 - i)]} << 8 * i;
      return v;
    };
    // A directory of (tag, type, count, value) at the end of the block; the
    // offset of each entry.
    auto directory = [&](std::vector<std::array<std::uint32_t, 4>> entries) {
      const std::size_t at = b.size();
      // A directory is a two-byte count, 12 bytes an entry and a four-byte link to the next one:
      // 30 bytes for two entries. resize fills with zeros, so the link says that none follows
      // until it is set.
      b.resize(at + 2 + 12 * entries.size() + 4);
      put16(at, static_cast<std::uint32_t>(entries.size()));
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        put16(e, entries[i][0]);
        put16(e + 2, entries[i][1]);
        put32(e + 4, entries[i][2]);
        // A SHORT fills the first two of the four value bytes. In MM order 6 must be 00 06 00 00;
        // written as 32 bits it would be 00 00 00 06 and read as 0.
        if (entries[i][1] == EXIF_FORMAT_SHORT)
          put16(e + 8, entries[i][3]);
        else
          put32(e + 8, entries[i][3]);
      }
      return at;
    };
    b[0] = b[1] = little ? 'I' : 'M';
    put16(2, 42);
    put32(4, 8);
    // The pointer to the EXIF directory is 0 for now and is set below, once that directory's
    // offset is known.
    const std::size_t ifd0 = directory({{EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 1, 6},
                                        {EXIF_TAG_EXIF_IFD_POINTER, EXIF_FORMAT_LONG, 1, 0}});
    const std::size_t note = b.size();
    // The note starts at 8 + 30 = 38 and pushes the EXIF directory to 100038, beyond the first 64
    // KB. The running pattern shows a byte that was moved as well as one that was changed.
    for (std::size_t i = 0; i < 100000; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    const std::size_t exifIfd = directory(
        {{EXIF_TAG_MAKER_NOTE, EXIF_FORMAT_UNDEFINED, 100000, static_cast<std::uint32_t>(note)},
         {EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG, 1, 4000},
         {EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_SHORT, 1, 3000}});
    // The value of IFD0's second entry: past the count, one whole entry, and the tag, type and
    // count of the second, at 8 + 2 + 12 + 8 = 30.
    put32(ifd0 + 2 + 12 + 8, static_cast<std::uint32_t>(exifIfd));
    const std::size_t thumb = b.size();
    b.insert(b.end(), 500, 0xAB);
    const std::size_t ifd1 = directory(
        {{EXIF_TAG_JPEG_INTERCHANGE_FORMAT, EXIF_FORMAT_LONG, 1, static_cast<std::uint32_t>(thumb)},
         {EXIF_TAG_JPEG_INTERCHANGE_FORMAT_LENGTH, EXIF_FORMAT_LONG, 1, 500}});
    // The link after IFD0's two entries, at 8 + 2 + 24 = 34, is what makes the next directory
    // IFD1.
    put32(ifd0 + 2 + 2 * 12, static_cast<std::uint32_t>(ifd1));
    Bytes exif = b;

    EXPECT_TRUE(SetExifOrientation(exif, 1));
    SetExifPixelDimensions(exif, 3000, 4000);
    // The recolour would succeed, but 500 bytes of 0xAB are no JPEG, so the thumbnail has to go.
    RedoExifThumbnail(exif, 1, [](Raster&) { return true; });
    // The offsets noted while building hold for the result only if nothing moved, so a changed
    // size ends the test here.
    ASSERT_EQ(exif.size(), b.size());
    b.swap(exif);  // read through the helpers above
    EXPECT_EQ(b[ifd0 + 2 + 8 + (little ? 0 : 1)], 1);
    EXPECT_EQ(get32(exifIfd + 2 + 12 + 8), 3000u);
    // The height is a SHORT and stays one; its low byte goes from 0xB8 (3000) to 0xA0 (4000).
    EXPECT_EQ(b[exifIfd + 2 + 24 + 8 + (little ? 0 : 1)], 4000 & 0xFF);
    EXPECT_EQ(get32(ifd0 + 2 + 2 * 12), 0u);  // no thumbnail follows
    // The thumbnail's bytes are cleared and not cut out, which would shift what follows them and
    // break the offsets into it.
    EXPECT_TRUE(
        std::all_of(b.begin() + thumb, b.begin() + thumb + 500, [](auto v) { return v == 0; }));
    for (std::size_t i = 0; i < 100000; ++i)
      ASSERT_EQ(b[note + i], static_cast<std::uint8_t>(i * 7)) << i;
  }
}

}  // namespace
}  // namespace monocolor
