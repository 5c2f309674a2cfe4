// GIF and JPEG XL, read and written: the pixels each keeps, what of the
// metadata, JPEG XL's animations, the files each refuses, and the command
// taking both.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <monocolor/imageio/gif.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jxl.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "decoded.h"
#include "photo_fixture.h"

namespace monocolor {
namespace {

using testing::Bytes;
using testing::Of;
using testing::PixelAt;
using testing::Pixels;
using testing::Rgba;

// The limit a decode gets unless a case passes its own. At 2^30 pixels it is far above the
// pictures decoded with it, so refusals for size come just from the cases that set a smaller
// limit.
constexpr std::uint64_t kMaxPixels = 1u << 30;

// A picture of layout whose pixel (x, y) is at(x, y).
template <typename At>
Raster Made(std::int32_t width, std::int32_t height, PixelLayout layout, At at) {
  // The stride follows from width and layout, so these are set before the pixels are sized; row()
  // then points into the resized buffer.
  Raster r;
  r.width = width, r.height = height, r.layout = layout;
  r.pixels.resize(static_cast<std::size_t>(r.stride() * height));
  const int red = RedOffset(layout);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const Rgba p = at(x, y);
      std::uint8_t* q = r.row(y) + BytesPerPixel(layout) * x;
      // Red and blue trade places between the layouts and green stays in the middle: with red at 0
      // blue goes to 2, with red at 2 it goes to 0.
      q[red] = p.r, q[1] = p.g, q[2 - red] = p.b;
      // The alpha that at gives is dropped for layouts without one, so one function can serve
      // layouts of both kinds.
      if (HasAlpha(layout)) q[3] = p.a;
    }
  return r;
}

// As a two-tone picture is: one colour a luminance, 256 of them.
Rgba TwoTone(std::int32_t x, std::int32_t y) {
  // Red is the level itself, so different levels are different colours and the picture cannot have
  // more than 256. Pixel (0, 0) has level 0 and is (0, 16, 64); pixel (1, 0) has level 7 and is
  // (7, 22, 66).
  const int level = (x * 7 + y * 3) % 256;
  return {static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(16 + level * 7 / 8),
          static_cast<std::uint8_t>(64 + level / 3)};
}

// Of many colours, as a photograph is.
Rgba Photo(std::int32_t x, std::int32_t y) {
  // The casts wrap at 256: x = 52 gives red 260 - 256 = 4. As 5 and 3 are odd, no two pixels of a
  // picture up to 256 x 256 share both red and green, so 60 x 50 pixels are 3000 colours, far more
  // than a GIF palette holds.
  return {static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 3),
          static_cast<std::uint8_t>((x + y) * 2)};
}

// Only the raster is filled in. Greyness, metadata and animation keep their defaults, and a test
// that needs them sets them afterwards.
ImageFile Image(Raster raster) {
  ImageFile image;
  image.raster = std::move(raster);
  return image;
}

using testing::Decoded;

Decoded Decode(const Bytes& file, std::uint64_t maxPixels = kMaxPixels, int threads = 1) {
  return testing::Decode(file, maxPixels, threads);
}

using testing::Encoded;

// Whether the pictures show the same: the same colour where a is opaque, the
// same alpha everywhere.
void ExpectSamePicture(const Raster& a, const Raster& b) {
  // The loop below reads b at a's coordinates, so the sizes must agree first. A failed ASSERT
  // leaves this function only: the calling test carries on.
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  // Wrong pixels are counted and reported once, not by one failure for each pixel.
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < a.height; ++y)
    for (std::int32_t x = 0; x < a.width; ++x) {
      const Rgba p = PixelAt(a, x, y), q = PixelAt(b, x, y);
      // A clear pixel's colour is not compared, since GIF has no place for it: (1, 2, 3) with
      // alpha 0 equals (0, 0, 0) with alpha 0. A difference in alpha counts whatever the colour.
      wrong += p.a != q.a || (p.a != 0 && p != q);
    }
  EXPECT_EQ(wrong, 0u);
}

// Made with giflib, as other programs write them.
struct GifFrame {
  // The frame's place on the screen, in pixels. It may reach past the screen or lie wholly outside
  // it, which some cases use to test clipping.
  int left, top, width, height;
  bool interlaced = false;
  std::vector<GifColorType> colours = {};  // a local table when not empty
  // The index that shows as clear, or -1 to write no graphics control block for the frame.
  int transparent = -1;
  // The index of frame pixel (x, y).
  std::function<std::uint8_t(int, int)> index = [](int, int) { return 0; };
};

// The callback giflib writes through. UserData is the pointer given to EGifOpen, here the Bytes
// being built, and giflib takes a return value other than n for a failed write.
int WriteTo(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

// Builds the file in memory: the screen and its table, then for each frame an optional graphics
// control, the descriptor and the lines, in the order the format wants them. Tables must have a
// power of two of entries, since GifMakeMapObject returns null for other counts.
Bytes MadeGif(int width, int height, std::vector<GifColorType> colours,
              const std::vector<GifFrame>& frames) {
  Bytes out;
  int code = 0;
  // giflib keeps the address of out and appends to it through WriteTo until the file is closed, so
  // out must stay in place until then.
  GifFileType* gif = EGifOpen(&out, WriteTo, &code);
  // Asks for the GIF89a signature, as graphics control blocks are not part of GIF87a. It is set
  // before the screen descriptor, because the signature is written along with that.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = colours.empty()
                               ? nullptr
                               : GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  EXPECT_NE(EGifPutScreenDesc(gif, width, height, 8, 0, global), GIF_ERROR);
  for (const GifFrame& f : frames) {
    if (f.transparent >= 0) {
      // The packed byte 1 sets just the transparency flag, the two zeros are the delay and the
      // last byte is the clear index. The block applies to the image after it, so it must be
      // written before the descriptor.
      const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(f.transparent)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    std::vector<GifColorType> local = f.colours;
    ColorMapObject* map =
        local.empty() ? nullptr : GifMakeMapObject(static_cast<int>(local.size()), local.data());
    EXPECT_NE(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, map),
              GIF_ERROR);
    // giflib stores lines in the order they are handed over and does not interlace them itself, so
    // the rows are put in file order here.
    std::vector<int> order;
    if (f.interlaced) {
      // The four passes start at rows 0, 4, 2 and 1 and step by 8, 8, 4 and 2. For 21 rows that is
      // 0, 8, 16, then 4, 12, 20, then 2, 6, 10, 14, 18, then the ten odd rows: 3 + 3 + 5 + 10 =
      // 21, each row once.
      for (int pass : {0, 1, 2, 3})
        for (int y = std::array{0, 4, 2, 1}[pass]; y < f.height; y += std::array{8, 8, 4, 2}[pass])
          order.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
    for (int y : order) {
      // The index is asked for the row's real y, not for its place in the file, so an interlaced
      // frame shows the same picture as a plain one.
      for (int x = 0; x < f.width; ++x) line[static_cast<std::size_t>(x)] = f.index(x, y);
      EXPECT_NE(EGifPutLine(gif, line.data(), f.width), GIF_ERROR);
    }
    // EGifPutImageDesc has taken a copy of the table, so ours can go as soon as the frame is
    // written.
    if (map != nullptr) GifFreeMapObject(map);
    // giflib would lose its copy of the table when the next frame has none.
    GifFreeMapObject(gif->Image.ColorMap);
    // Without the null pointer giflib would free the same table again at the next frame or on
    // closing.
    gif->Image.ColorMap = nullptr;
  }
  // Closing writes the trailer byte and frees gif, so out is complete only after this call.
  EGifCloseFile(gif, &code);
  if (global != nullptr) GifFreeMapObject(global);
  return out;
}

// Eight colours, index i being grey-free and easy to tell apart.
std::vector<GifColorType> EightColours(std::uint8_t salt = 0) {
  // Index 5 is (150, 100, 58), or (167, 100, 58) with a salt of 17. The salt moves red alone, so a
  // frame read with the wrong table shows wrong colours at every index. Red reaches 210 plus the
  // salt, which must stay below 46 not to wrap.
  std::vector<GifColorType> c;
  for (int i = 0; i < 8; ++i)
    c.push_back({static_cast<GifByteType>(i * 30 + salt), static_cast<GifByteType>(200 - i * 20),
                 static_cast<GifByteType>(i * 11 + 3)});
  return c;
}

// Leaves alpha at Rgba's default, which the tests compare with opaque pixels.
Rgba ColourOf(const GifColorType& c) { return {c.Red, c.Green, c.Blue}; }

// A little-endian EXIF: orientation 6, turned a quarter, and an artist.
const Bytes kExifTurnedAQuarter = {'I', 'I', 42, 0, 8,   0,   0,   0, 2, 0,    0x12, 0x01, 3,
                                   0,   1,   0,  0, 0,   6,   0,   0, 0, 0x3B, 0x01, 2,    0,
                                   4,   0,   0,  0, 'A', 'n', 'n', 0, 0, 0,    0,    0};

// A layer of a JPEG XL animation as libjxl writes it: of one colour, over
// the whole canvas or a rectangle of it (replacing what is there in the
// layer before), shown for duration ticks; libjxl composes one of no
// duration into the next.
struct JxlLayer {
  // A layer as large as the canvas is written without a crop, so its left and top have no effect.
  // The colour's alpha is not written either, as the file has three channels.
  std::uint32_t left, top, width, height;
  Rgba colour;
  std::uint32_t duration;
};

struct JxlTiming {
  // One tick lasts denominator / numerator seconds: 30000 and 1001 make ticks of 1001/30000 s.
  std::uint32_t ticksNumerator, ticksDenominator;  // ticks a second, as a fraction
  // How often the animation plays; 0 is without end.
  std::uint32_t loops;
};

// Writes the layers through libjxl's own encoder, not the code under test, so that the decoder is
// also tried on files it did not write. The calls must come in this order: basic info, colour
// encoding, frames, end of input, output.
Bytes MadeJxl(std::uint32_t width, std::uint32_t height, const JxlTiming& timing,
              const std::vector<JxlLayer>& layers) {
  std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> e(JxlEncoderCreate(nullptr),
                                                       JxlEncoderDestroy);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = width, info.ysize = height, info.bits_per_sample = 8, info.num_color_channels = 3;
  // Lossless frames need the samples kept in their original colour space; otherwise libjxl turns
  // them into its own. It belongs to the basic info and so must be decided before any frame is
  // added.
  info.uses_original_profile = JXL_TRUE;
  info.have_animation = JXL_TRUE;
  info.animation.tps_numerator = timing.ticksNumerator;
  info.animation.tps_denominator = timing.ticksDenominator;
  info.animation.num_loops = timing.loops;
  EXPECT_EQ(JxlEncoderSetBasicInfo(e.get(), &info), JXL_ENC_SUCCESS);
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  EXPECT_EQ(JxlEncoderSetColorEncoding(e.get(), &srgb), JXL_ENC_SUCCESS);
  // The settings belong to the encoder and go with it, so they are not freed here.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(e.get(), nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  // Three channels of 8 bits, with rows packed without padding (alignment 0). The byte order has
  // no effect on samples of one byte.
  const JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (const JxlLayer& l : layers) {
    JxlFrameHeader header;
    // The header starts afresh for each layer, or the crop of one layer would carry over to a
    // later one that fills the canvas.
    JxlEncoderInitFrameHeader(&header);
    header.duration = l.duration;
    // Each layer kept for the next to be drawn over.
    header.layer_info.save_as_reference = 1;
    if (l.width != width || l.height != height) {
      // The source is the slot each layer is saved in, so what lies outside the crop is taken from
      // the layer before. The blend mode stays the initial one, which replaces the pixels inside
      // the crop.
      header.layer_info.blend_info.source = 1;
      header.layer_info.have_crop = JXL_TRUE;
      header.layer_info.crop_x0 = static_cast<std::int32_t>(l.left);
      header.layer_info.crop_y0 = static_cast<std::int32_t>(l.top);
      header.layer_info.xsize = l.width, header.layer_info.ysize = l.height;
    }
    EXPECT_EQ(JxlEncoderSetFrameHeader(settings, &header), JXL_ENC_SUCCESS);
    Bytes pixels;
    // Pixels for the layer's own rectangle, not for the canvas: a layer of 3 x 2 passes 18 bytes.
    for (std::uint32_t i = 0; i < l.width * l.height; ++i)
      pixels.insert(pixels.end(), {l.colour.r, l.colour.g, l.colour.b});
    EXPECT_EQ(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()),
              JXL_ENC_SUCCESS);
  }
  // Tells libjxl that the last frame has been added. Without it the output call would not finish
  // the file.
  JxlEncoderCloseInput(e.get());
  // The whole file must fit in these 64 KiB. A larger one would make the single output call ask
  // for more room and fail the expectation below.
  Bytes out(1 << 16);
  std::uint8_t* next = out.data();
  std::size_t left = out.size();
  EXPECT_EQ(JxlEncoderProcessOutput(e.get(), &next, &left), JXL_ENC_SUCCESS);
  // left now counts the bytes not written, so the buffer is cut to those that were.
  out.resize(out.size() - left);
  return out;
}

// On an 8 x 6 canvas: a rectangle replaced, then a pixel in a layer of no
// duration, shown with the strip the next layer brings.
constexpr Rgba kTeal{0, 128, 128}, kRose{230, 90, 120}, kGold{240, 200, 40}, kNavy{20, 30, 90};
// The arguments are the durations of the three frames shown. The third goes to the fourth layer,
// because the gold pixel's layer has duration 0 and is no frame by itself.
std::vector<JxlLayer> Layers(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  return {{0, 0, 8, 6, kTeal, first},
          {2, 2, 3, 2, kRose, second},
          {0, 0, 1, 1, kGold, 0},
          {5, 4, 3, 2, kNavy, third}};
}

// The frames Layers() shows, composed.
std::vector<Raster> LayersComposed() {
  // The right and bottom edges are outside: 5, 4, 3, 2 covers x from 5 to 7 and y from 4 to 5, the
  // canvas's last corner.
  auto inside = [](int x, int y, int left, int top, int w, int h) {
    return x >= left && x < left + w && y >= top && y < top + h;
  };
  auto after = [&](int layers) {
    // The canvas after that many layers. The last layer is asked first because it lies on top, and
    // what no rectangle covers is the teal of the first.
    return Made(8, 6, PixelLayout::RGB, [=](int x, int y) {
      if (layers >= 4 && inside(x, y, 5, 4, 3, 2)) return kNavy;
      if (layers >= 3 && inside(x, y, 0, 0, 1, 1)) return kGold;
      if (layers >= 2 && inside(x, y, 2, 2, 3, 2)) return kRose;
      return kTeal;
    });
  };
  // The state after three layers is left out: the gold pixel first shows together with the navy
  // strip.
  return {after(1), after(2), after(4)};
}

// The first frame is the image's own raster and animation.frames holds just those after it, so
// three frames are one raster and two entries. The pointers reach into image and hold only while
// it lives and its frames stay unchanged.
std::vector<const Raster*> FramesOf(const ImageFile& image) {
  std::vector<const Raster*> frames = {&image.raster};
  for (const Raster& f : image.animation.frames) frames.push_back(&f);
  return frames;
}

}  // namespace

TEST(Gif, TwoTonePicturesComeBackExactly) {
  const struct {
    // More than a label: the test expects alpha in the decoded layout just where this text
    // contains "transparent", so a renamed case can change what is expected.
    const char* what;
    PixelLayout layout;
    std::function<Rgba(int, int)> at;
  } cases[] = {
      {"RGB, 256 colours", PixelLayout::RGB, TwoTone},
      {"BGR", PixelLayout::BGR, TwoTone},
      {"BGRA, 255 colours and transparent pixels", PixelLayout::BGRA,
       [](int x, int y) {
         Rgba p = TwoTone(x, y);
         // The 256 entries of a GIF palette must include one for clear pixels, so level 0 is
         // folded into level 7, the colour of pixel (1, 0), and 255 colours are left.
         if (p == TwoTone(0, 0)) p = TwoTone(1, 0);  // 255 opaque colours
         // The pixel keeps its colour under alpha 0, which the comparison then passes over.
         if ((x + y) % 5 == 0) p.a = 0;
         return p;
       }},
      {"RGBA, all opaque", PixelLayout::RGBA, TwoTone},
      {"one colour", PixelLayout::RGB,
       [](int, int) {
         return Rgba{9, 9, 9};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageFile image = Image(Made(300, 70, c.layout, c.at));
    const Bytes file = Encoded(image, FileFormat::Gif);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.format, FileFormat::Gif);
    EXPECT_TRUE(d.image.warnings.empty());
    ExpectSamePicture(image.raster, d.image.raster);
    // Alpha only where some pixel is clear.
    EXPECT_EQ(HasAlpha(d.image.raster.layout),
              std::string(c.what).find("transparent") != std::string::npos);
    // Encoding the same picture again must give the same bytes.
    EXPECT_EQ(Encoded(image, FileFormat::Gif), file);
  }
}

TEST(Gif, MoreColoursGetAPaletteMadeForThem) {
  const struct {
    const char* what;
    PixelLayout layout;
    std::function<Rgba(int, int)> at;
    // One less than 256 where some pixel is clear, since transparency takes an entry.
    std::size_t colours;  // the most the GIF has
  } cases[] = {
      {"a photograph", PixelLayout::RGB, Photo, 256},
      {"256 colours and transparent pixels", PixelLayout::RGBA,
       [](int x, int y) {
         Rgba p = TwoTone(x, y);
         if (x % 7 == 0) p.a = 0;
         return p;
       },
       255},
      {"alpha blends", PixelLayout::RGBA,
       [](int x, int y) {
         // One colour under many alphas, so that after the cut at half just one opaque colour may
         // be left. Pixel (32, 0) has alpha 128 and stays opaque, (31, 3) has 127 and turns clear,
         // and (59, 49) wraps from 285 to 29 and is clear too.
         return Rgba{200, 100, 50, static_cast<std::uint8_t>(x * 4 + y)};
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageFile image = Image(Made(60, 50, c.layout, c.at));
    const Bytes file = Encoded(image, FileFormat::Gif);
    EXPECT_EQ(Encoded(image, FileFormat::Gif), file);
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    const std::vector<Rgba> before = Pixels(image.raster), after = Pixels(d.image.raster);
    ASSERT_EQ(before.size(), after.size());
    std::set<std::uint32_t> colours;
    long total = 0;
    int worst = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Alpha below half is clear, the rest opaque.
      EXPECT_EQ(after[i].a, before[i].a < 128 ? 0 : 255) << i;
      // A clear pixel has no colour to compare, so it adds neither to the palette count nor to the
      // distances.
      if (after[i].a == 0) continue;
      // Packs the three channels into one number, so that the set counts distinct colours.
      colours.insert(after[i].r << 16 | after[i].g << 8 | after[i].b);
      const int distance = testing::Distance(before[i], after[i]);
      total += distance, worst = std::max(worst, distance);
    }
    EXPECT_LE(colours.size(), c.colours);
    // The mean is taken over all pixels, the clear ones counting as no error. It bounds the
    // general loss, while the bound on the worst pixel catches a few bad ones that a mean would
    // hide.
    EXPECT_LE(total / static_cast<long>(before.size()), 8);
    EXPECT_LE(worst, 64);
  }
}

TEST(Gif, TheFirstFrameOnTheScreen) {
  const std::vector<GifColorType> global = EightColours();
  const std::vector<GifColorType> local = EightColours(17);
  // The index changes along x and along y, so a shifted line or column shows. The function takes
  // frame coordinates, not those of the screen.
  auto diagonal = [](int x, int y) { return static_cast<std::uint8_t>((x + 2 * y) % 8); };
  const struct {
    const char* what;
    int width, height;
    std::vector<GifFrame> frames;
    bool alpha;
    const char* warning;  // empty: none
  } cases[] = {
      {"interlaced, the global table", 5, 21, {{0, 0, 5, 21, true, {}, -1, diagonal}}, false, ""},
      {"a local table", 9, 4, {{0, 0, 9, 4, false, local, -1, diagonal}}, false, ""},
      {"transparent index 3", 9, 4, {{0, 0, 9, 4, false, {}, 3, diagonal}}, true, ""},
      {"a frame off the screen's corner, clipped",
       8,
       6,
       {{3, 2, 10, 10, false, {}, -1, diagonal}},
       true,
       ""},
      {"a frame right of the screen: nothing drawn",
       8,
       6,
       {{20, 1, 4, 4, false, {}, -1, diagonal}},
       true,
       ""},
      {"four frames, two tables of their own",
       9,
       4,
       {{0, 0, 9, 4, false, {}, -1, diagonal},
        {0, 0, 9, 4, false, local, -1, [](int, int) { return 1; }},
        {0, 0, 9, 4, false, local, -1, [](int, int) { return 3; }},
        {1, 1, 2, 2, true, {}, -1, [](int, int) { return 2; }}},
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(MadeGif(c.width, c.height, global, c.frames));
    ASSERT_TRUE(d.ok) << d.error;
    const Raster& r = d.image.raster;
    ASSERT_EQ(r.width, c.width);
    ASSERT_EQ(r.height, c.height);
    EXPECT_EQ(HasAlpha(r.layout), c.alpha);
    // An empty string stands for no warnings at all, not for one empty warning.
    EXPECT_EQ(d.image.warnings,
              *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    // Whatever frames follow, the picture must be the first one's, drawn with its own table if it
    // has one and with the screen's otherwise.
    const GifFrame& f = c.frames[0];
    const std::vector<GifColorType>& table = f.colours.empty() ? global : f.colours;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // In the clipped case the frame starts at (3, 2) on a screen of 8 x 6. Screen pixel (7, 5)
        // is then frame pixel (4, 3) with index (4 + 6) % 8 = 2, while screen pixel (0, 0) is
        // outside and must be clear.
        const bool inside =
            x >= f.left && x < f.left + f.width && y >= f.top && y < f.top + f.height;
        const int i = inside ? f.index(x - f.left, y - f.top) : -1;
        // The test for -1 comes first and keeps the table from being read there. Both an uncovered
        // pixel and the transparent index are expected as clear black, with all four channels 0.
        const Rgba want = i < 0 || i == f.transparent ? Rgba{0, 0, 0, 0} : ColourOf(table[i]);
        ASSERT_EQ(PixelAt(r, x, y), want) << x << ", " << y;
      }
  }
}

// A file cut after its first frame still gives that frame.
TEST(Gif, AFileCutAfterItsFirstFrameGivesIt) {
  const Bytes whole = MadeGif(6, 5, EightColours(),
                              {{0, 0, 6, 5, false, {}, -1, [](int x, int) { return x % 8; }},
                               {0, 0, 6, 5, false, {}, -1, [](int, int) { return 7; }}});
  // The six bytes cut off are the trailer, the end mark of the second frame's data and the last of
  // its codes, so the first frame is whole and the second is not.
  const Decoded d = Decode(Bytes(whole.begin(), whole.end() - 6));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.image.warnings,
            (std::vector<std::string>{"the file is unreadable after its first frame"}));
  // The first frame has index 5 in this pixel and the second has 7 everywhere, so the colour tells
  // which was drawn.
  EXPECT_EQ(PixelAt(d.image.raster, 5, 4), ColourOf(EightColours()[5]));
}

TEST(Gif, GreyPalettesDecodeAsGrey) {
  // Three greys and one colour. Frames 4 pixels wide use the first three entries with x % 3 and
  // all four with x % 4, so greyness must follow from the pixels and not from the table.
  const std::vector<GifColorType> greys = {{0, 0, 0}, {90, 90, 90}, {255, 255, 255}, {1, 2, 3}};
  auto of = [&](int used) {
    return MadeGif(4, 4, greys, {{0, 0, 4, 4, false, {}, -1, [=](int x, int) {
                                    return static_cast<std::uint8_t>(x % used);
                                  }}});
  };
  EXPECT_TRUE(Decode(of(3)).image.grey);  // the colour entry is never used
  EXPECT_FALSE(Decode(of(4)).image.grey);
}

TEST(Gif, CommentsAndXmpAreCarried) {
  ImageFile image = Image(Made(10, 10, PixelLayout::RGB, TwoTone));
  // Long enough for several sub-blocks; bytes that would be read as their
  // lengths.
  std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>";
  // Adds 60 times 5 bytes, which takes the packet past the 255 bytes one sub-block can hold. The
  // odd bytes run from 1 to 237 in steps of 4.
  for (int i = 0; i < 60; ++i) xmp += std::string(1, static_cast<char>(1 + i * 4)) + "text";
  xmp += "</x:xmpmeta>";
  image.metadata.xmp = xmp;
  // The 700 characters need three sub-blocks, and the empty comment must come back as an empty one
  // instead of vanishing.
  image.metadata.comments = {"first", std::string(700, 'c'), ""};
  // A text entry named Comment is written as a GIF comment, after the picture's own. Title has no
  // place in the format and is the one chunk reported as left out.
  image.metadata.text = {{"Comment", "from a PNG"}, {"Title", "not GIF's"}};
  const Bytes file = Encoded(image, FileFormat::Gif);
  // As other readers find the packet: raw after the application's name.
  EXPECT_TRUE(testing::Contains(file, Of("XMP DataXMP" + xmp + "\x01\xFF\xFE")));
  const Decoded d = Decode(file);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.image.metadata.xmp, xmp);
  EXPECT_EQ(d.image.metadata.comments,
            (std::vector<std::string>{"first", std::string(700, 'c'), "", "from a PNG"}));
  EXPECT_EQ(LeftOutOf(image.metadata, FileFormat::Gif), std::vector<std::string>{"1 text chunk"});

  // The length is passed because the string would otherwise end at the NUL. Such a packet must be
  // refused with its cause, not written cut short.
  image.metadata.xmp = std::string("a\0b", 3);
  Bytes out;
  std::string error;
  EXPECT_FALSE(EncodeImageFile(image, FileFormat::Gif, {}, out, error));
  EXPECT_EQ(error, "cannot encode GIF: the XMP holds a NUL byte, which GIF cannot carry");
}

TEST(Gif, BrokenFilesFailWithTheirCause) {
  const Bytes good =
      MadeGif(40, 30, EightColours(), {{0, 0, 40, 30, false, {}, -1, [](int x, int y) {
                                          return static_cast<std::uint8_t>((x * y) % 8);
                                        }}});
  // The screen's table taken out, and its flag.
  Bytes noTable = MadeGif(4, 4, EightColours(), {{0, 0, 4, 4}});
  // Byte 10, after the signature of 6 bytes and the screen's width and height of 2 each, is the
  // packed field whose top bit announces a table.
  noTable[10] &= 0x7F;
  // The table is 8 entries of 3 bytes straight after the 13 bytes of header. Flag and table must
  // go together: with the flag alone cleared, the colours would be read as blocks.
  noTable.erase(noTable.begin() + 13, noTable.begin() + 13 + 24);
  Bytes hugeFrame = MadeGif(4, 4, EightColours(), {{0, 0, 4, 4}});
  // The frame's descriptor, after the screen's 13 bytes, its table and the
  // graphics control: width and height at 5 to 8 past its 0x2C.
  const auto at = std::find(hugeFrame.begin() + 13 + 24, hugeFrame.end(), 0x2C) - hugeFrame.begin();
  // Only the frame's size becomes 65535 x 65535; the screen stays 4 x 4. The limit must therefore
  // hold for the frame as well as for the screen.
  for (int i = 5; i < 9; ++i) hugeFrame[static_cast<std::size_t>(at + i)] = 0xFF;
  const struct {
    const char* what;
    Bytes file;
    // The good file has 40 x 30 = 1200 pixels, so 1199 is the highest limit that must still refuse
    // it.
    std::uint64_t maxPixels;
    const char* says;
  } cases[] = {
      {"cut in the header", Bytes(good.begin(), good.begin() + 8), kMaxPixels,
       "truncated GIF file"},
      {"cut in the pixels", Bytes(good.begin(), good.end() - 20), kMaxPixels, "truncated GIF file"},
      {"no frame", Bytes(good.begin(), good.begin() + 13 + 24), kMaxPixels, "truncated GIF file"},
      {"no colour table", noTable, kMaxPixels, "GIF frame without a colour table"},
      {"over the limit", good, 1199, "40 x 30 pixels is more than the 1199 pixels allowed"},
      {"a frame over the limit", hugeFrame, 1u << 20,
       "65535 x 65535 pixels is more than the 1048576 pixels allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file, c.maxPixels);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.says);
  }
  // The unbroken file decodes, so the failures above come from the damage or the limit and not
  // from the way the file was made.
  EXPECT_TRUE(Decode(good).ok);
}

TEST(Jxl, LosslessPicturesComeBackExactly) {
  const struct {
    const char* what;
    PixelLayout layout;
    std::function<Rgba(int, int)> at;
    bool grey;
  } cases[] = {
      {"RGB", PixelLayout::RGB, Photo, false},
      {"BGRA", PixelLayout::BGRA,
       [](int x, int y) {
         Rgba p = Photo(x, y);
         // The alpha wraps and also reaches 0: pixel (28, 4) gives 252 + 4 = 256. That puts a
         // clear pixel with a colour of its own into the lossless comparison.
         p.a = static_cast<std::uint8_t>(x * 9 + y);
         return p;
       },
       false},
      {"grey", PixelLayout::RGB,
       [](int x, int y) {
         const auto v = static_cast<std::uint8_t>(x * 3 + y * 5);
         return Rgba{v, v, v};
       },
       true},
      {"grey and alpha", PixelLayout::BGRA,
       [](int x, int y) {
         const auto v = static_cast<std::uint8_t>(x * 3 + y * 5);
         return Rgba{v, v, v, static_cast<std::uint8_t>(255 - x)};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageFile image = Image(Made(37, 23, c.layout, c.at));
    // Image() does not look at the pixels, so the test itself says which pictures are grey.
    image.grey = c.grey;
    const Bytes file = Encoded(image, FileFormat::Jxl, {.lossless = true});
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.format, FileFormat::Jxl);
    EXPECT_EQ(d.image.grey, c.grey);
    EXPECT_EQ(HasAlpha(d.image.raster.layout), HasAlpha(c.layout));
    // Stricter than the GIF tests: all four channels must agree, so the colour under a clear pixel
    // has to survive too.
    EXPECT_EQ(Pixels(d.image.raster), Pixels(image.raster));
    EXPECT_TRUE(d.image.metadata.iccProfile.empty());  // sRGB
  }
}

TEST(Jxl, LossyFollowsTheQuality) {
  const ImageFile image = Image(Made(64, 48, PixelLayout::RGB, Photo));
  // The size of the file before, or 0 in the first round, which has nothing to compare with. The
  // qualities go from high to low, so each file must be smaller than the last.
  std::size_t larger = 0;
  for (int quality : {95, 75, 40}) {
    SCOPED_TRACE(quality);
    const Bytes file = Encoded(image, FileFormat::Jxl, {.jpegQuality = quality});
    if (larger != 0) {
      EXPECT_LT(file.size(), larger);
    }
    larger = file.size();
    const Decoded d = Decode(file);
    ASSERT_TRUE(d.ok) << d.error;
    const std::vector<Rgba> before = Pixels(image.raster), after = Pixels(d.image.raster);
    long total = 0;
    for (std::size_t i = 0; i < before.size(); ++i) total += testing::Distance(before[i], after[i]);
    // The mean distance may reach 4 at qualities 95 and 75, and 10 at 40.
    EXPECT_LE(total / static_cast<long>(before.size()), quality >= 75 ? 4 : 10);
  }
}

TEST(Jxl, ProfileExifAndXmpAreCarried) {
  ImageFile image = Image(Made(20, 10, PixelLayout::RGB, Photo));
  image.metadata.iccProfile = testing::DisplayP3Profile();
  image.metadata.xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  image.metadata.exif = kExifTurnedAQuarter;
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const Decoded d = Decode(Encoded(image, FileFormat::Jxl, {.lossless = lossless}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.metadata.xmp, image.metadata.xmp);
    // Turned as the EXIF said, which then says it is upright.
    EXPECT_EQ(ExifOrientation(d.image.metadata.exif), 1);
    // The picture written is 20 x 10. A quarter turn swaps the sides, so the decoder must have
    // applied the orientation to the pixels and not just passed it on.
    ASSERT_EQ(d.image.raster.width, 10);
    ASSERT_EQ(d.image.raster.height, 20);
    // The expected picture is the source turned by the same orientation, 6, that the EXIF holds.
    const Raster turned = Oriented(image.raster, 6);
    if (lossless) {
      // In the profile's space, as written.
      EXPECT_EQ(d.image.metadata.iccProfile, image.metadata.iccProfile);
      EXPECT_EQ(Pixels(d.image.raster), Pixels(turned));
    } else {
      // Out of libjxl's own space into the one its header names (P3, which
      // it recognises in the profile), with a profile libjxl makes for it,
      // or into sRGB: either way showing as the P3 pixels did.
      const Bytes& profile = d.image.metadata.iccProfile;
      const std::vector<Rgba> before = Pixels(turned), after = Pixels(d.image.raster);
      long total = 0;
      // Source and result can be in different spaces, so both are brought to sRGB before they are
      // compared; a result without a profile is sRGB already.
      for (std::size_t i = 0; i < before.size(); ++i)
        total +=
            testing::Distance(testing::ShownInSrgb(before[i], image.metadata.iccProfile),
                              profile.empty() ? after[i] : testing::ShownInSrgb(after[i], profile));
      EXPECT_LE(total / static_cast<long>(before.size()), 3);
    }
  }
  EXPECT_TRUE(LeftOutOf(image.metadata, FileFormat::Jxl).empty());
}

// A lossy picture whose space only a profile describes (a curve of its own
// here) comes as sRGB: libjxl turns its own space into no profile's.
TEST(Jxl, LossyPicturesInASpaceOfNoNameComeAsSrgb) {
  // The exponent goes round 1.70, 1.71 and 1.72 from entry to entry, so no single gamma describes
  // the curve. It still runs from 0 at the first entry to 65535 at the last, where i / 63.0 is 1.
  std::vector<cmsUInt16Number> table(64);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<cmsUInt16Number>(65535.0 * std::pow(i / 63.0, 1.7 + (i % 3) * 0.01));
  cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, 64, table.data());
  // The three channels share one curve object, so it is freed once, after the profile has been
  // made and saved.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.66, 0.33, 1.0}, {0.28, 0.65, 1.0}, {0.15, 0.07, 1.0}};
  ImageFile image = Image(Made(24, 16, PixelLayout::RGB, Photo));
  image.metadata.iccProfile = testing::SavedProfile(cmsCreateRGBProfile(&d65, &primaries, curves));
  cmsFreeToneCurve(curve);
  const Decoded d = Decode(Encoded(image, FileFormat::Jxl, {.jpegQuality = 95}));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.image.metadata.iccProfile.empty());
  const std::vector<Rgba> before = Pixels(image.raster), after = Pixels(d.image.raster);
  long total = 0;
  // The source pixels are taken through their own profile into sRGB, while the decoded ones are
  // compared as they are, being sRGB already.
  for (std::size_t i = 0; i < before.size(); ++i)
    total +=
        testing::Distance(testing::ShownInSrgb(before[i], image.metadata.iccProfile), after[i]);
  EXPECT_LE(total / static_cast<long>(before.size()), 3);
}

// A lossy grey picture under a grey profile, whose white is D50 as ICC
// profiles' is (the command writes such a one from any grey output), comes
// back as sRGB grey: libjxl turns its own space into no grey but D65's.
TEST(Jxl, LossyGreyUnderAGreyProfileIsReadBack) {
  // The parameters g, a, b, c, d of lcms's curve type 4: (a x + b)^g from d upwards and c x below
  // it. For x = 0.5 that is (0.555 / 1.055)^2.4, about 0.214.
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  ImageFile image = Image(Made(32, 24, PixelLayout::RGB, [](int x, int y) {
    const auto v = static_cast<std::uint8_t>((x * 7 + y * 5) & 0xFF);
    return Rgba{v, v, v, 255};
  }));
  // Both the flag and the profile must say grey. The flag is not worked out from the pixels,
  // though all have equal channels.
  image.grey = true;
  image.metadata.iccProfile = testing::SavedProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  const Decoded d = Decode(Encoded(image, FileFormat::Jxl, {.jpegQuality = 90}));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.image.grey);
}

TEST(Jxl, ThreadsChangeNeitherBytesNorPixels) {
  // Larger than the 256 x 256 groups JPEG XL divides a picture into, both ways, so that there are
  // several groups for the threads to share.
  const ImageFile image = Image(Made(300, 260, PixelLayout::RGBA, [](int x, int y) {
    Rgba p = Photo(x, y);
    p.a = static_cast<std::uint8_t>(x ^ y);
    return p;
  }));
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    // What one thread writes is the measure for the other counts, and the same file is then
    // decoded with each count.
    const Bytes one = Encoded(image, FileFormat::Jxl, {.lossless = lossless, .threads = 1});
    for (int threads : {2, 5})
      EXPECT_EQ(Encoded(image, FileFormat::Jxl, {.lossless = lossless, .threads = threads}), one);
    const Decoded single = Decode(one);
    ASSERT_TRUE(single.ok) << single.error;
    for (int threads : {2, 5}) {
      const Decoded d = Decode(one, kMaxPixels, threads);
      ASSERT_TRUE(d.ok) << d.error;
      EXPECT_EQ(d.image.raster.pixels, single.image.raster.pixels);
    }
  }
}

// Every frame as libjxl composes it, each with its duration in the file's
// ticks, exactly where the fraction of a second fits in 32 bits.
TEST(JxlFrames, EachFrameComposedWithItsDurationAndTheLoops) {
  const struct {
    const char* what;
    JxlTiming timing;
    // The durations of the three frames shown, in ticks. The layer of no duration between the
    // second and the third is added by Layers().
    std::array<std::uint32_t, 3> durations;
    // What each frame's delay must be, as a fraction of a second: ticks times the timing's
    // denominator over its numerator. Two ticks at 30000/1001 are 2002/30000. 2^23 ticks of
    // 1024/3001 s have the numerator 2^33, too large, so they come as 2862357411.53 thousandths
    // rounded to 2862357412. UINT32_MAX ticks of 1024/3 s are too many even in seconds and stop at
    // UINT32_MAX.
    std::vector<FrameDelay> delays;
  } cases[] = {
      {"tenths, without end", {10, 1, 0}, {1, 2, 3}, {{1, 10}, {2, 10}, {3, 10}}},
      {"NTSC frames, 3 plays",
       {30000, 1001, 3},
       {1, 2, 1},
       {{1001, 30000}, {2002, 30000}, {1001, 30000}}},
      // 2^23 ticks of 1024/3001 s: no 32-bit fraction holds the sum, the
      // thousandths do.
      {"past 32 bits, in thousandths",
       {3001, 1024, 1},
       {1, 1u << 23, 1},
       {{1024, 3001}, {2862357412u, 1000}, {1024, 3001}}},
      {"past 32 bits of thousandths, in seconds",
       {3, 1024, 1},
       {1, UINT32_MAX, 1},
       {{1024, 3}, {UINT32_MAX, 1}, {1024, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [first, second, third] = c.durations;
    const Decoded d = Decode(MadeJxl(8, 6, c.timing, Layers(first, second, third)));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.image.warnings.empty());
    // Four layers but three frames. The count is asserted before the loop pairs each frame with
    // the composed picture of the same index.
    ASSERT_EQ(d.image.animation.count(), 3u);
    const std::vector<Raster> want = LayersComposed();
    const auto frames = FramesOf(d.image);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i]->layout, PixelLayout::RGB);
      SCOPED_TRACE(i);
      ExpectSamePicture(*frames[i], want[i]);
    }
    EXPECT_EQ(d.image.animation.delays, c.delays);
    EXPECT_EQ(d.image.animation.loops, c.timing.loops);
  }
}

TEST(JxlFrames, WrittenBackWithTheirTiming) {
  // The animation to write comes from a decode, so its frames are whole composed pictures and no
  // longer layers with crops.
  const Decoded d = Decode(MadeJxl(8, 6, {30000, 1001, 4}, Layers(1, 2, 3)));
  ASSERT_TRUE(d.ok) << d.error;
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const Bytes once = Encoded(d.image, FileFormat::Jxl, {.lossless = lossless});
    EXPECT_EQ(Encoded(d.image, FileFormat::Jxl, {.lossless = lossless, .threads = 3}), once);
    const Decoded again = Decode(once);
    ASSERT_TRUE(again.ok) << again.error;
    ASSERT_EQ(again.image.animation.count(), 3u);
    // Lossy frames may differ in their pixels, so these are compared only when lossless. The
    // number of frames, delays and loops must hold either way.
    if (lossless) {
      for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Pixels(*FramesOf(again.image)[i]), Pixels(*FramesOf(d.image)[i])) << i;
    }
    EXPECT_EQ(again.image.animation.delays, d.image.animation.delays);
    EXPECT_EQ(again.image.animation.loops, 4u);
  }
}

// Frames of every layout, with alpha and grey, come back exactly, and a
// metadata box rides along as on a still picture.
TEST(JxlFrames, LosslessFramesOfEachLayoutComeBackExactly) {
  const struct {
    const char* what;
    PixelLayout layout;
    bool grey;
  } cases[] = {
      {"RGB", PixelLayout::RGB, false},
      {"RGBA", PixelLayout::RGBA, false},
      {"grey", PixelLayout::RGB, true},
      {"grey and alpha", PixelLayout::BGRA, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Three salts make three different frames, so frames swapped or repeated would show.
    auto frame = [&](int salt) {
      return Made(19, 7, c.layout, [&](int x, int y) {
        const auto v = static_cast<std::uint8_t>(x * 13 + y * 7 + salt);
        const Rgba p = c.grey ? Rgba{v, v, v} : Photo(x + salt, y);
        // An alpha is given for every layout, and Made() drops it for RGB.
        return Rgba{p.r, p.g, p.b, static_cast<std::uint8_t>(x * 9 + salt)};
      });
    };
    ImageFile image = Image(frame(0));
    image.grey = c.grey;
    image.animation.frames = {frame(40), frame(80)};
    // One delay for each frame, the first included, so there is one more than animation.frames has
    // entries.
    image.animation.delays = {{7, 100}, {0, 100}, {12, 100}};
    image.animation.loops = 2;
    image.metadata.xmp = "<x:xmpmeta/>";
    const Decoded d = Decode(Encoded(image, FileFormat::Jxl, {.lossless = true}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.image.grey, c.grey);
    EXPECT_EQ(d.image.metadata.xmp, image.metadata.xmp);
    ASSERT_EQ(d.image.animation.count(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(Pixels(*FramesOf(d.image)[i]), Pixels(*FramesOf(image)[i])) << "frame " << i;
    // The frame of no delay shows for a tick, a hundredth.
    EXPECT_EQ(d.image.animation.delays, (std::vector<FrameDelay>{{7, 100}, {1, 100}, {12, 100}}));
    EXPECT_EQ(d.image.animation.loops, 2u);
  }
}

// A file cut short keeps the frames before the cut, turned as its header
// says; one cut in its first frame has no picture.
TEST(JxlFrames, ACutCostsTheFramesFromItOn) {
  const Bytes whole = Encoded(
      [] {
        ImageFile image = Image(Made(24, 16, PixelLayout::RGB, Photo));
        image.metadata.exif = kExifTurnedAQuarter;
        // The second and third pictures are Photo at other places and scales, so each frame can be
        // told from the others.
        for (int salt : {50, 100})
          image.animation.frames.push_back(Made(24, 16, PixelLayout::RGB, [=](int x, int y) {
            return Photo(x * 3 + salt, y + salt);
          }));
        image.animation.delays = {{1, 10}, {2, 10}, {3, 10}};
        return image;
      }(),
      FileFormat::Jxl, {.lossless = true});
  const Decoded full = Decode(whole);
  ASSERT_TRUE(full.ok) << full.error;
  // Where each frame's data ends: the shortest cut that still gives it.
  std::vector<std::size_t> ends;
  // Tries every prefix of the file from one byte up and notes the length at which one more frame
  // appears. This finds the ends of the frames without knowing the format, at the price of one
  // decode for each byte.
  for (std::size_t size = 1; size <= whole.size() && ends.size() < 3; ++size) {
    const Decoded d =
        Decode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
    if (d.ok && d.image.animation.count() > ends.size()) ends.push_back(size);
  }
  ASSERT_EQ(ends.size(), 3u);
  // No bytes follow the last frame's data, so cutting even one byte costs that frame.
  EXPECT_EQ(ends[2], whole.size());
  const struct {
    std::size_t size;
    // The lengths lie at each frame's end and one byte before it, so that a single byte decides
    // whether the frame counts.
    std::size_t frames;  // 0: fails
    const char* warning;
  } cases[] = {
      {ends[0] - 1, 0, ""},
      {ends[0], 1, "the file is unreadable after its first frame"},
      {ends[1] - 1, 1, "the file is unreadable after its first frame"},
      {ends[1], 2, "the file is unreadable after frame 2"},
      {ends[2] - 1, 2, "the file is unreadable after frame 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Decoded d =
        Decode(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.size)));
    ASSERT_EQ(d.ok, c.frames > 0) << d.error;
    // A cut within the first frame leaves nothing to show and must fail. Later cuts succeed with a
    // warning.
    if (!d.ok) {
      EXPECT_EQ(d.error, "truncated JPEG XL file");
      continue;
    }
    EXPECT_EQ(d.image.warnings, std::vector<std::string>{c.warning});
    // The turn must be applied to what is left as well: the picture was written 24 wide and 16
    // high and comes out 16 wide, with its EXIF set to upright.
    EXPECT_EQ(ExifOrientation(d.image.metadata.exif), 1);
    EXPECT_EQ(d.image.raster.width, 16);
    ASSERT_EQ(d.image.animation.count(), c.frames);
    for (std::size_t i = 0; i < c.frames; ++i)
      EXPECT_EQ(Pixels(*FramesOf(d.image)[i]), Pixels(*FramesOf(full.image)[i])) << i;
    // A single frame left is a still picture.
    EXPECT_EQ(d.image.animation.delays.size(), c.frames > 1 ? c.frames : 0);
  }
}

TEST(GifJxl, FormatsByTheirFirstBytes) {
  const ImageFile image = Image(Made(3, 2, PixelLayout::RGB, TwoTone));
  ImageFile withXmp = image;
  // Metadata goes into boxes, which need the container form. Without any, the encoder writes the
  // bare codestream, so the two pictures give one file of each kind.
  withXmp.metadata.xmp = "<x/>";
  const Bytes codestream = Encoded(image, FileFormat::Jxl);
  const Bytes container = Encoded(withXmp, FileFormat::Jxl);
  ASSERT_GE(codestream.size(), 2u);
  EXPECT_EQ(codestream[0], 0xFF);
  EXPECT_EQ(codestream[1], 0x0A);
  // Only the first 12 bytes are searched, the size of the signature box: a length of 4 bytes, then
  // these 8.
  EXPECT_TRUE(testing::Contains(Bytes(container.begin(), container.begin() + 12),
                                Bytes{'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}));
  const struct {
    const char* what;
    Bytes head;
    std::optional<FileFormat> format;
  } cases[] = {
      {"GIF87a", Of("GIF87a\x03\0\x02\0"), FileFormat::Gif},
      {"GIF89a", Of("GIF89a"), FileFormat::Gif},
      {"GIF88a", Of("GIF88a"), std::nullopt},
      {"a JPEG XL codestream", codestream, FileFormat::Jxl},
      {"a JPEG XL container", container, FileFormat::Jxl},
      {"FF 0B", Bytes{0xFF, 0x0B, 0, 0}, std::nullopt},
      {"a container of another brand", Bytes{0, 0, 0, 12, 'J', 'X', 'X', ' ', 13, 10, 0x87, 10},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DetectFormat(c.head), c.format);
  }
  // Ten bytes are enough to know a GIF's size, stored with the low byte first: 10 01 is 0x0110 =
  // 272 wide and 20 00 is 32 high.
  EXPECT_EQ(HeaderPixels(Bytes{'G', 'I', 'F', '8', '9', 'a', 0x10, 0x01, 0x20, 0x00}), 272u * 32);
  // The 3 x 2 picture, its size read from the codestream's header.
  EXPECT_EQ(HeaderPixels(codestream), 6u);
  // The extension is matched without regard to case.
  EXPECT_EQ(FormatOfPath("a/b.JXL"), FileFormat::Jxl);
  EXPECT_EQ(FormatOfPath("b.gif"), FileFormat::Gif);
}

TEST(Jxl, BrokenFilesFailWithTheirCause) {
  const Bytes good = Encoded(Image(Made(40, 30, PixelLayout::RGB, Photo)), FileFormat::Jxl);
  Bytes garbled = good;
  // The first 8 bytes stay as they are, so the file is still known as JPEG XL and the damage is
  // met later. The length does not change, so the cause must be corruption and not a cut.
  for (std::size_t i = 8; i < garbled.size(); i += 3) garbled[i] ^= 0x5A;
  const struct {
    const char* what;
    Bytes file;
    std::uint64_t maxPixels;
    const char* says;
  } cases[] = {
      {"cut in the header", Bytes(good.begin(), good.begin() + 3), kMaxPixels,
       "truncated JPEG XL file"},
      {"cut in the pixels", Bytes(good.begin(), good.end() - 10), kMaxPixels,
       "truncated JPEG XL file"},
      {"over the limit", good, 1199, "40 x 30 pixels is more than the 1199 pixels allowed"},
      {"garbled", garbled, kMaxPixels, "corrupt JPEG XL file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = Decode(c.file, c.maxPixels);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, c.says);
  }
}

using testing::Command;

TEST_F(Command, RecoloursIntoGifAndOutOfJpegXl) {
  const std::filesystem::path samples = MONOCOLOR_SAMPLES;
  // The same two colours as the command is given below, as #FFE0A0 and as 32,16,64. The two places
  // must change together.
  constexpr COLORREF kCream = MakeColor(255, 224, 160), kInk = MakeColor(32, 16, 64);
  const testing::Result toGif =
      Run({"--bright", "#FFE0A0", "--dark", "32,16,64", samples / "blossom.png", In("out.gif")});
  ASSERT_EQ(toGif.status, 0) << toGif.err;
  EXPECT_TRUE(testing::OnlyWarnings(toGif.err)) << toGif.err;
  Bytes bytes;
  std::string error;
  ASSERT_TRUE(ReadFile(samples / "blossom.png", bytes, error)) << error;
  const ImageFile before = testing::DecodeBytes(bytes);
  const ImageFile gif = testing::DecodeBytes(Get("out.gif"));
  EXPECT_EQ(gif.format, FileFormat::Gif);
  // Every pixel must be the filter's exact result even in a GIF: a two-tone picture has at most
  // one colour for each of 256 luminances, which fits a palette without loss.
  EXPECT_EQ(testing::Unfiltered(before.raster, gif.raster, kCream, kInk), 0u);

  // Lossless, so the JPEG XL file holds the sample's exact pixels and the same decoded picture can
  // serve as the reference for both runs.
  Put("in.jxl", Encoded(before, FileFormat::Jxl, {.lossless = true}));
  const testing::Result fromJxl =
      Run({"--bright", "#FFE0A0", "--dark", "32,16,64", In("in.jxl"), In("out.png")});
  ASSERT_EQ(fromJxl.status, 0) << fromJxl.err;
  EXPECT_TRUE(testing::OnlyWarnings(fromJxl.err)) << fromJxl.err;
  const ImageFile out = testing::DecodeBytes(Get("out.png"));
  EXPECT_EQ(out.format, FileFormat::Png);
  EXPECT_EQ(testing::Unfiltered(before.raster, out.raster, kCream, kInk), 0u);
}

}  // namespace monocolor
