// Animations: every frame of a GIF, WebP, APNG or JPEG XL decoded whole as the file's
// rules compose it, written back with its timing, recoloured by the command
// frame by frame, and the hostile ones refused before their pixels.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/tone_map.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "decoded.h"
#include "encoded.h"
#include "pixels.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::PixelAt;
using testing::Rgba;

// This is 268435456, the figure quoted in the refusal messages further down. One 16384 x 16384
// picture is exactly this many pixels, so two such frames go over only when the frame count is
// multiplied in.
constexpr std::uint64_t kMaxPixels = 1u << 28;

// A picture drawn in letters, a row a string: R, G, B, W, K (black) and
// '.' for clear.
Rgba ColourOfLetter(char c) {
  switch (c) {
    case 'R':
      return {255, 0, 0, 255};
    case 'G':
      return {0, 255, 0, 255};
    case 'B':
      return {0, 0, 255, 255};
    case 'W':
      return {255, 255, 255, 255};
    case 'K':
      return {0, 0, 0, 255};
    default:
      return {0, 0, 0, 0};
  }
}

// The width comes from the first row alone, so there must be at least one row and no later row may
// be shorter than the first. With an RGB layout the alpha is dropped and '.' becomes plain black.
Raster Drawn(const std::vector<std::string>& rows, PixelLayout layout = PixelLayout::RGBA) {
  Raster r;
  r.width = static_cast<std::int32_t>(rows[0].size());
  r.height = static_cast<std::int32_t>(rows.size());
  r.layout = layout;
  AllocateRows(r);
  const int bpp = BytesPerPixel(layout);
  for (std::int32_t y = 0; y < r.height; ++y)
    for (std::int32_t x = 0; x < r.width; ++x) {
      const Rgba p = ColourOfLetter(rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]);
      std::uint8_t* q = r.row(y) + bpp * x;
      q[0] = p.r, q[1] = p.g, q[2] = p.b;
      if (bpp == 4) q[3] = p.a;
    }
  return r;
}

// Where two pictures differ, clear pixels alike whatever their colour.
std::size_t Differing(const Raster& a, const Raster& b) {
  // Sizes are compared before any pixel is read, so the loops stay inside both pictures. A
  // mismatch gives SIZE_MAX, which fails every check for 0 instead of passing for want of pixels
  // to compare.
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  std::size_t wrong = 0;
  for (std::int32_t y = 0; y < a.height; ++y)
    for (std::int32_t x = 0; x < a.width; ++x) {
      const Rgba p = PixelAt(a, x, y), q = PixelAt(b, x, y);
      // Unequal alpha counts as one wrong pixel, and so does unequal colour where alpha is not 0.
      // Two clear pixels count nothing, because encoders may change the colour under a clear
      // pixel.
      wrong += p.a != q.a || (p.a != 0 && p != q);
    }
  return wrong;
}

// The first frame lives in the raster and the later ones in animation.frames, so a four-frame
// animation has three entries there. The pointers refer into the image, which must outlive them
// and must not have its frames resized meanwhile.
std::vector<const Raster*> FramesOf(const ImageFile& image) {
  std::vector<const Raster*> frames = {&image.raster};
  for (const Raster& f : image.animation.frames) frames.push_back(&f);
  return frames;
}

using testing::Decoded;

Decoded Decode(const Bytes& file, std::uint64_t maxPixels = kMaxPixels) {
  return testing::Decode(file, maxPixels);
}

using testing::Encoded;

// An animation of whole frames, as the decoders give them.
ImageFile Animation(const std::vector<std::vector<std::string>>& frames,
                    const std::vector<FrameDelay>& delays, std::uint32_t loops) {
  // The first picture goes into the raster and the others into animation.frames, the split that
  // FramesOf undoes. There must be at least one picture, and delays holds one entry a picture, the
  // first included.
  ImageFile image;
  image.raster = Drawn(frames[0]);
  for (std::size_t i = 1; i < frames.size(); ++i)
    image.animation.frames.push_back(Drawn(frames[i]));
  image.animation.delays = delays;
  image.animation.loops = loops;
  return image;
}

void ExpectSameFrames(const ImageFile& a, const ImageFile& b) {
  // The counts are asserted before the frames are compared by index. ASSERT leaves only this
  // helper, so on a mismatch the calling test is marked failed but goes on with its remaining
  // checks.
  ASSERT_EQ(a.animation.count(), b.animation.count());
  const auto x = FramesOf(a), y = FramesOf(b);
  for (std::size_t i = 0; i < x.size(); ++i)
    EXPECT_EQ(Differing(*x[i], *y[i]), 0u) << "frame " << i;
}

// ---- GIF, made with giflib as other programs write them ----

struct GifFrame {
  int left, top, width, height;
  // In GIF, disposal 0 and 1 leave the frame in place, 2 clears its rectangle and 3 restores what
  // was there before it.
  int disposal = 0;
  int delay = 0;  // hundredths
  int transparent = -1;
  // Needs width * height digits from '0' to '3', since MadeGif reads them by position and its
  // colour table has four entries.
  std::string indices;  // a digit a pixel, row by row
};

// The output callback for giflib: UserData is the pointer given to EGifOpen, here the byte vector.
// Returning n tells giflib that everything was written; a smaller number would count as a write
// error.
int WriteTo(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

// Red, green, blue, white: the indices 0 to 3.
Bytes MadeGif(int width, int height, int repeats, const std::vector<GifFrame>& frames) {
  Bytes out;
  int code = 0;
  GifFileType* gif = EGifOpen(&out, WriteTo, &code);
  // Asks for the GIF89a header, the version that defines the graphic control and application
  // extensions written below.
  EGifSetGifVersion(gif, true);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // giflib accepts only a power of two as the number of colours, so a fifth colour would mean a
  // table of eight. The map is still owned here after the screen descriptor is written, hence the
  // free at the end.
  ColorMapObject* global = GifMakeMapObject(4, colours);
  EXPECT_NE(EGifPutScreenDesc(gif, width, height, 8, 0, global), GIF_ERROR);
  // A negative count leaves the extension out altogether, which differs from a count of 0. The
  // block is a 1 followed by the count with its low byte first, so 4 repeats are written as 1, 4,
  // 0.
  if (repeats >= 0) {
    const GifByteType count[3] = {1, static_cast<GifByteType>(repeats & 0xFF),
                                  static_cast<GifByteType>(repeats >> 8)};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, count);
    EGifPutExtensionTrailer(gif);
  }
  for (const GifFrame& f : frames) {
    // The first byte packs the disposal above the transparency flag: disposal 2 with a transparent
    // index gives 2 << 2 | 1 = 9. The delay follows, low byte first. The last byte is the
    // transparent index, meaningful only when the flag is set, so index 0 and no index stay
    // distinct.
    const GifByteType control[4] = {
        static_cast<GifByteType>(f.disposal << 2 | (f.transparent >= 0 ? 1 : 0)),
        static_cast<GifByteType>(f.delay & 0xFF), static_cast<GifByteType>(f.delay >> 8),
        static_cast<GifByteType>(f.transparent >= 0 ? f.transparent : 0)};
    // A graphic control extension applies to the image that follows it, so it has to be written
    // before that frame's descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EXPECT_NE(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr), GIF_ERROR);
    std::vector<GifPixelType> line(static_cast<std::size_t>(f.width));
    for (int y = 0; y < f.height; ++y) {
      for (int x = 0; x < f.width; ++x)
        line[static_cast<std::size_t>(x)] =
            static_cast<GifPixelType>(f.indices[static_cast<std::size_t>(y * f.width + x)] - '0');
      EXPECT_NE(EGifPutLine(gif, line.data(), f.width), GIF_ERROR);
    }
  }
  // Closing writes the trailer through WriteTo and releases the giflib handle. It has to come
  // before out is returned, because until then giflib holds a pointer to it.
  EGifCloseFile(gif, &code);
  GifFreeMapObject(global);
  return out;
}

// Four frames on a 4 x 3 screen: one over it all, one with a clear pixel
// that the first shows through, cleared away after; one put back after.
const std::vector<GifFrame> kDisposals = {
    {0, 0, 4, 3, 1, 10, -1, "000000000000"},
    {1, 1, 2, 2, 2, 20, 3, "3111"},  // its rectangle cleared after it
    {0, 0, 1, 1, 3, 30, -1, "2"},    // the screen before it put back after it
    {3, 0, 1, 1, 0, 40, -1, "3"},
};
// Worked from the list above: the second frame's digits 3111 leave its top left pixel red and turn
// three green, then its 2 x 2 rectangle is cleared. The third paints the corner blue and then
// gives it back as red, so the fourth shows red there and adds only the white pixel.
const std::vector<std::vector<std::string>> kDisposalsComposed = {
    {"RRRR", "RRRR", "RRRR"},
    {"RRRR", "RRGR", "RGGR"},
    {"BRRR", "R..R", "R..R"},
    {"RRRW", "R..R", "R..R"},
};

TEST(GifFrames, EachFrameComposedAsTheFileSays) {
  const Decoded d = Decode(MadeGif(4, 3, 0, kDisposals));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.image.warnings.empty());
  ASSERT_EQ(d.image.animation.count(), 4u);
  const auto frames = FramesOf(d.image);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // The first two composed frames have no clear pixel, yet they are RGBA too: one layout serves
    // the whole animation as soon as some frame needs alpha.
    EXPECT_EQ(frames[i]->layout, PixelLayout::RGBA);
    EXPECT_EQ(Differing(*frames[i], Drawn(kDisposalsComposed[i])), 0u) << "frame " << i;
  }
  EXPECT_EQ(d.image.animation.delays,
            (std::vector<FrameDelay>{{10, 100}, {20, 100}, {30, 100}, {40, 100}}));
  EXPECT_EQ(d.image.animation.loops, 0u);
}

TEST(GifFrames, AnAnimationNeverClearIsRgb) {
  // The second frame covers only the right pixel and has no transparent index, so red and green
  // become red and blue. Nothing is ever clear, which is what lets the decoder drop the alpha
  // channel.
  const Decoded d =
      Decode(MadeGif(2, 1, -1, {{0, 0, 2, 1, 0, 5, -1, "01"}, {1, 0, 1, 1, 0, 5, -1, "2"}}));
  ASSERT_TRUE(d.ok) << d.error;
  for (const Raster* f : FramesOf(d.image)) EXPECT_EQ(f->layout, PixelLayout::RGB);
  EXPECT_EQ(Differing(d.image.animation.frames[0], Drawn({"RB"})), 0u);
  EXPECT_EQ(d.image.animation.loops, 1u);  // no loop extension: once
}

TEST(GifFrames, WrittenBackWithEachDelayAndTheLoops) {
  // The repeats the loop extension counts: none (played once), 0 (without
  // end) and 4 (played 5 times).
  for (const auto& [repeats, loops] : {std::pair{-1, 1u}, {0, 0u}, {4, 5u}}) {
    SCOPED_TRACE(repeats);
    const Decoded d = Decode(MadeGif(4, 3, repeats, kDisposals));
    ASSERT_TRUE(d.ok) << d.error;
    const Decoded again = Decode(Encoded(d.image, FileFormat::Gif));
    ASSERT_TRUE(again.ok) << again.error;
    // The composed pictures are compared, not the rectangles or disposals in the file, so the
    // writer may split frames up differently from MadeGif.
    ExpectSameFrames(d.image, again.image);
    EXPECT_EQ(again.image.animation.delays, d.image.animation.delays);
    EXPECT_EQ(again.image.animation.loops, loops);
  }
}

TEST(GifFrames, ManyColoursAFrameGetAPaletteEach) {
  // 200 colours a frame, 400 in all: each frame exact in a table of its own.
  ImageFile image;
  // Red runs from 0 to 199 over the 20 x 10 pixels, so no colour repeats within a frame. The salt
  // in green, 0 or 100, keeps the two frames from sharing any colour. Together they exceed the 256
  // entries of one GIF table, while each frame alone fits.
  auto frame = [](int salt) {
    Raster r;
    r.width = 20, r.height = 10, r.layout = PixelLayout::RGB;
    AllocateRows(r);
    for (std::size_t i = 0; i < r.pixels.size(); i += 3) {
      const int n = static_cast<int>(i / 3);
      r.pixels[i] = static_cast<std::uint8_t>(n), r.pixels[i + 1] = static_cast<std::uint8_t>(salt);
      r.pixels[i + 2] = 7;
    }
    return r;
  };
  image.raster = frame(0);
  image.animation.frames = {frame(100)};
  image.animation.delays = {{7, 100}, {9, 100}};
  const Decoded d = Decode(Encoded(image, FileFormat::Gif));
  ASSERT_TRUE(d.ok) << d.error;
  ExpectSameFrames(image, d.image);
}

// Each frame's colours are found and its LZW data coded on a thread of its
// own, quantised or exact: the same bytes on any number of threads, a task a
// frame (of more than a band's bytes: 160 x 140 RGB), the frames in turn.
TEST(GifFrames, FramesMappedAndCodedOnSeveralThreadsGiveTheSameBytes) {
  auto frame = [](int salt) {
    Raster r;
    r.width = 160, r.height = 140, r.layout = PixelLayout::RGB;
    AllocateRows(r);
    for (std::size_t i = 0; i < r.pixels.size(); i += 3) {
      const int n = static_cast<int>(i / 3);
      // Odd frames of few colours (exact), even ones of 2048 (quantised).
      const int colours = salt % 2 == 1 ? 16 : 2048;
      r.pixels[i] = static_cast<std::uint8_t>(n % colours * 7 + salt);
      r.pixels[i + 1] = static_cast<std::uint8_t>(n % colours / 8 * 5);
      r.pixels[i + 2] = static_cast<std::uint8_t>(salt * 40);
    }
    return r;
  };
  constexpr int kFrames = 16;
  ImageFile image;
  image.raster = frame(0);
  for (int f = 1; f < kFrames; ++f) image.animation.frames.push_back(frame(f));
  image.animation.delays.assign(kFrames, {5, 100});
  const Bytes one = Encoded(image, FileFormat::Gif);
  for (int threads : {2, 4, 15})
    EXPECT_EQ(Encoded(image, FileFormat::Gif, {.threads = threads}), one) << threads;
  ThreadPool pool(3);
  EXPECT_EQ(Encoded(image, FileFormat::Gif, {.threads = 3, .executor = &pool}), one);
  EXPECT_EQ(pool.counts().tasks, kFrames);
  // Each frame where it belongs: the exact ones come back as they were.
  const ImageFile back = testing::DecodedPicture(one, kMaxPixels, "frames.gif");
  ASSERT_EQ(back.animation.count(), std::size_t{kFrames});
  for (std::size_t f = 1; f < kFrames; f += 2) {
    Raster rgb = back.animation.frames[f - 1];
    ASSERT_EQ(rgb.layout, PixelLayout::RGB) << f;
    EXPECT_EQ(rgb.pixels, image.animation.frames[f - 1].pixels) << f;
  }
}

TEST(GifFrames, OpaqueFramesWrittenAsWhatChanges) {
  // A 3 x 2 patch moving on 60 x 40 of 240 colours: each later frame but a
  // few pixels is the one before, and so its rectangle alone is written.
  auto frame = [](int at) {
    Raster r;
    r.width = 60, r.height = 40, r.layout = PixelLayout::RGB;
    AllocateRows(r);
    for (std::int32_t y = 0; y < r.height; ++y)
      for (std::int32_t x = 0; x < r.width; ++x) {
        std::uint8_t* p = r.row(y) + 3 * x;
        // The background has 60 reds, up to 59 * 4 = 236, times 4 greens, up to 180. The patch
        // adds one colour with red 255, which is no multiple of 4, so it never blends into the
        // background. With 241 colours in all, everything fits in one table and stays exact.
        const bool patch = x >= at && x < at + 3 && y >= 10 && y < 12;
        p[0] = patch ? 255 : static_cast<std::uint8_t>(x * 4);
        p[1] = patch ? 0 : static_cast<std::uint8_t>(y % 4 * 60), p[2] = 9;
      }
    return r;
  };
  ImageFile still;
  still.raster = frame(0);
  ImageFile image = still;
  // Five frames in all. The steps from 0 to 2 change a few neighbouring pixels, the jump to 30
  // needs a rectangle spanning both the old and the new place, and the repeated 30 gives a frame
  // in which nothing changes.
  for (int at : {1, 2, 30, 30}) image.animation.frames.push_back(frame(at));
  image.animation.delays.assign(5, {4, 100});
  const Bytes gif = Encoded(image, FileFormat::Gif);
  const Decoded d = Decode(gif);
  ASSERT_TRUE(d.ok) << d.error;
  ExpectSameFrames(image, d.image);
  for (const Raster* f : FramesOf(d.image)) EXPECT_EQ(f->layout, PixelLayout::RGB);
  // Five frames written whole would take about five times the still picture. A bound of one and a
  // half times therefore fails if the later frames are not cut down to what changed.
  EXPECT_LT(gif.size(), Encoded(still, FileFormat::Gif).size() * 3 / 2);
}

// ---- WebP, frames placed with libwebp's mux as other programs write them ----

struct WebpFrame {
  int left, top;  // even, as WebP places frames
  std::vector<std::string> pixels;
  bool blend;
  bool disposeToBackground;
  int duration;  // milliseconds
};

Bytes MadeWebp(int width, int height, int loops, const std::vector<WebpFrame>& frames) {
  WebPMux* mux = WebPMuxNew();
  EXPECT_EQ(WebPMuxSetCanvasSize(mux, width, height), WEBP_MUX_OK);
  std::vector<std::uint8_t*> encoded;
  for (const WebpFrame& f : frames) {
    const Raster r = Drawn(f.pixels);
    std::uint8_t* bytes = nullptr;
    // A size of 0 means the encoder failed. Lossless encoding keeps visible pixels exact but may
    // alter the colour under clear ones, which Differing ignores. The buffer belongs to the caller
    // and is released with WebPFree.
    const std::size_t size = WebPEncodeLosslessRGBA(r.pixels.data(), r.width, r.height,
                                                    static_cast<int>(r.stride()), &bytes);
    EXPECT_GT(size, 0u);
    WebPMuxFrameInfo info = {};
    info.bitstream = {bytes, size};
    info.x_offset = f.left, info.y_offset = f.top, info.duration = f.duration;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method =
        f.disposeToBackground ? WEBP_MUX_DISPOSE_BACKGROUND : WEBP_MUX_DISPOSE_NONE;
    info.blend_method = f.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
    // The last argument of 1 makes the mux copy the bitstream, so the buffer can be freed on the
    // next line. With 0 the mux would keep a pointer to it until assembly.
    EXPECT_EQ(WebPMuxPushFrame(mux, &info, 1), WEBP_MUX_OK);
    WebPFree(bytes);
  }
  // The background colour is 0 and the loop count is the number of times the animation plays, with
  // 0 for without end. Unlike GIF's count of repeats, it needs no 1 added.
  const WebPMuxAnimParams params = {0, loops};
  EXPECT_EQ(WebPMuxSetAnimationParams(mux, &params), WEBP_MUX_OK);
  WebPData assembled;
  WebPDataInit(&assembled);
  EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
  // The assembled data is owned by libwebp, so it is copied out before WebPDataClear frees it.
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

// On a 4 x 2 canvas: a clear pixel blended shows the frame beneath, one not
// blended stays clear, a rectangle disposed of is cleared.
const std::vector<WebpFrame> kWebpFrames = {
    {0, 0, {"RRRR", "RRRR"}, false, false, 100},
    {2, 0, {".G", "GG"}, true, true, 200},
    {0, 0, {"BB"}, false, false, 300},
    {0, 0, {".W", "WW"}, false, false, 40},
};
// The second frame's clear pixel lets red show through at the third column. Its 2 x 2 rectangle is
// then cleared, so the right half stays clear from there on. The third frame is one row high and
// leaves the red beneath it. The last replaces its rectangle, so its clear pixel wipes out the
// blue.
const std::vector<std::vector<std::string>> kWebpComposed = {
    {"RRRR", "RRRR"},
    {"RRRG", "RRGG"},
    {"BB..", "RR.."},
    {".W..", "WW.."},
};

TEST(WebpFrames, EachFrameComposedAsTheFileSays) {
  const Decoded d = Decode(MadeWebp(4, 2, 3, kWebpFrames));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.image.animation.count(), 4u);
  const auto frames = FramesOf(d.image);
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(Differing(*frames[i], Drawn(kWebpComposed[i])), 0u) << "frame " << i;
  EXPECT_EQ(d.image.animation.delays,
            (std::vector<FrameDelay>{{100, 1000}, {200, 1000}, {300, 1000}, {40, 1000}}));
  EXPECT_EQ(d.image.animation.loops, 3u);
}

TEST(WebpFrames, LosslessRoundTripsExactlyAndLossyKeepsTheTiming) {
  const Decoded d = Decode(MadeWebp(4, 2, 0, kWebpFrames));
  ASSERT_TRUE(d.ok) << d.error;
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    const Bytes once = Encoded(d.image, FileFormat::Webp, {.lossless = lossless});
    // Encoding the same image twice must give the same bytes, in lossy mode as well as lossless.
    EXPECT_EQ(Encoded(d.image, FileFormat::Webp, {.lossless = lossless}), once);
    const Decoded again = Decode(once);
    ASSERT_TRUE(again.ok) << again.error;
    ASSERT_EQ(again.image.animation.count(), 4u);
    // Lossy encoding may change pixels, so frames are compared only for lossless; the count,
    // delays and loops have to survive either way.
    if (lossless) ExpectSameFrames(d.image, again.image);
    EXPECT_EQ(again.image.animation.delays, d.image.animation.delays);
    EXPECT_EQ(again.image.animation.loops, 0u);
  }
}

// ---- APNG, made by hand: its chunks around zlib streams ----

struct ApngFrame {
  std::uint32_t left, top;
  std::vector<std::string> pixels;
  std::uint8_t dispose, blend;
  std::uint16_t numerator, denominator;
};

// Most significant byte first, as PNG stores its integers: 1000 becomes 0, 0, 3, 232.
void PutU32(std::uint32_t v, Bytes& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers the four type letters and the data. That
// is why the two are joined before the sum is taken.
void PutChunk(const char* type, const Bytes& data, Bytes& out) {
  PutU32(static_cast<std::uint32_t>(data.size()), out);
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutU32(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))), out);
}

// RGBA rows, unfiltered, deflated.
Bytes Deflated(const Raster& r) {
  Bytes raw;
  for (std::int32_t y = 0; y < r.height; ++y) {
    // Each PNG row starts with a filter byte, and 0 means the row is stored as it is. The row must
    // be exactly 4 * width bytes, so this relies on a stride without padding.
    raw.push_back(0);
    raw.insert(raw.end(), r.row(y), r.row(y) + r.stride());
  }
  // compressBound gives room for the worst case. compress then replaces size with the length
  // really used, and the buffer is cut to that so no stray bytes end up in the chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// The first frame is the still picture (its data in IDAT) when idatIsFirst,
// else the still picture is the one given and every frame follows it.
Bytes MadeApng(std::uint32_t width, std::uint32_t height, std::uint32_t plays,
               const std::vector<ApngFrame>& frames, bool idatIsFirst = true,
               const std::vector<std::string>& still = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  PutU32(width, ihdr);
  PutU32(height, ihdr);
  // 8 bits a channel, colour type 6 (RGBA), then the standard compression and filter methods and
  // no interlacing. This has to agree with the rows Deflated makes.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PutChunk("IHDR", ihdr, png);
  Bytes actl;
  // The count is of animation frames only, so a separate still picture is not included. The acTL
  // chunk must come before IDAT for the file to be read as animated.
  PutU32(static_cast<std::uint32_t>(frames.size()), actl);
  PutU32(plays, actl);
  PutChunk("acTL", actl, png);
  // One counter runs through fcTL and fdAT chunks together in file order, while IDAT carries no
  // number. With the first frame in IDAT, its fcTL is 0, the second frame's is 1 and that frame's
  // two fdAT chunks are 2 and 3.
  std::uint32_t sequence = 0;
  // Writes the frame's fcTL at once and hands back its pixel data, which the caller must write
  // next, since an fcTL describes the data that follows it. The size comes from the drawn picture,
  // so it cannot disagree with the pixels.
  auto control = [&](const ApngFrame& f) {
    const Raster r = Drawn(f.pixels);
    Bytes c;
    PutU32(sequence++, c);
    PutU32(static_cast<std::uint32_t>(r.width), c);
    PutU32(static_cast<std::uint32_t>(r.height), c);
    PutU32(f.left, c);
    PutU32(f.top, c);
    c.insert(c.end(),
             {static_cast<std::uint8_t>(f.numerator >> 8), static_cast<std::uint8_t>(f.numerator),
              static_cast<std::uint8_t>(f.denominator >> 8),
              static_cast<std::uint8_t>(f.denominator), f.dispose, f.blend});
    PutChunk("fcTL", c, png);
    return Deflated(r);
  };
  // An IDAT with no fcTL before it is the picture for readers that do not animate and is no part
  // of the animation.
  if (!idatIsFirst) PutChunk("IDAT", Deflated(Drawn(still)), png);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Bytes data = control(frames[i]);
    if (i == 0 && idatIsFirst) {
      PutChunk("IDAT", data, png);
      continue;
    }
    // Two fdAT chunks, the stream cut between them.
    const std::size_t half = data.size() / 2;
    // The halves cover the stream even when its length is odd: 15 bytes split into 7 and 8.
    // Neither half is a complete zlib stream, so a decoder has to join them before inflating.
    for (const auto& [from, to] : {std::pair{std::size_t{0}, half}, {half, data.size()}}) {
      Bytes d;
      PutU32(sequence++, d);
      d.insert(d.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(to));
      PutChunk("fdAT", d, png);
    }
  }
  PutChunk("IEND", {}, png);
  return png;
}

// On a 4 x 2 canvas: blended over, replaced, cleared after, put back after.
const std::vector<ApngFrame> kApngFrames = {
    {0, 0, {"RRRR", "RRRR"}, 0, 0, 1, 3},
    {2, 0, {".G", "GG"}, 1, 1, 250, 1000},  // over the canvas, cleared after
    {0, 0, {"BB"}, 2, 0, 7, 0},             // the canvas put back after
    {0, 1, {".W"}, 0, 0, 65535, 1},         // in place, clear pixel and all
};
// The second frame's rectangle is cleared after it, leaving the right half clear. The third draws
// blue over the top left and is then undone, so the last frame has red in that row again. The last
// replaces rather than blends, so its clear pixel removes the red beneath it.
const std::vector<std::vector<std::string>> kApngComposed = {
    {"RRRR", "RRRR"},
    {"RRRG", "RRGG"},
    {"BB..", "RR.."},
    {"RR..", ".W.."},
};

TEST(ApngFrames, EachFrameComposedAsTheFileSays) {
  const Decoded d = Decode(MadeApng(4, 2, 2, kApngFrames));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_TRUE(d.image.warnings.empty());
  ASSERT_EQ(d.image.animation.count(), 4u);
  const auto frames = FramesOf(d.image);
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(Differing(*frames[i], Drawn(kApngComposed[i])), 0u) << "frame " << i;
  // A denominator of 0 is hundredths.
  EXPECT_EQ(d.image.animation.delays,
            (std::vector<FrameDelay>{{1, 3}, {250, 1000}, {7, 100}, {65535, 1}}));
  EXPECT_EQ(d.image.animation.loops, 2u);
}

TEST(ApngFrames, AStillPictureOutsideTheAnimationIsNotAFrame) {
  // The still picture is white and the frames hold only green and blue, so white showing up
  // anywhere would mean that IDAT had been taken for a frame. The second frame sets just the right
  // pixel, turning GG into GB.
  const Decoded d = Decode(
      MadeApng(2, 1, 0, {{0, 0, {"GG"}, 0, 0, 1, 10}, {1, 0, {"B"}, 0, 0, 1, 10}}, false, {"WW"}));
  ASSERT_TRUE(d.ok) << d.error;
  ASSERT_EQ(d.image.animation.count(), 2u);
  EXPECT_EQ(Differing(d.image.raster, Drawn({"GG"})), 0u);
  EXPECT_EQ(Differing(d.image.animation.frames[0], Drawn({"GB"})), 0u);
  EXPECT_EQ(d.image.raster.layout, PixelLayout::RGB);  // never clear
}

TEST(ApngFrames, WrittenBackExactlyWithTheirTiming) {
  const Decoded d = Decode(MadeApng(4, 2, 5, kApngFrames));
  ASSERT_TRUE(d.ok) << d.error;
  const Bytes once = Encoded(d.image, FileFormat::Png);
  // Encoding with three threads must give the same bytes as the default, so the output may not
  // depend on how the work is divided.
  EXPECT_EQ(Encoded(d.image, FileFormat::Png, {.threads = 3}), once);
  const Decoded again = Decode(once);
  ASSERT_TRUE(again.ok) << again.error;
  ExpectSameFrames(d.image, again.image);
  EXPECT_EQ(again.image.animation.delays, d.image.animation.delays);
  EXPECT_EQ(again.image.animation.loops, 5u);
}

TEST(ApngFrames, IntoGifTheDelaysRoundToHundredths) {
  // The first delay, 1/3 s, is 33.3 hundredths and comes back as 33, while 250/1000 is exactly 25.
  // Pixels must stay exact, as there are few enough colours for a GIF table.
  const Decoded d = Decode(MadeApng(4, 2, 0, kApngFrames));
  ASSERT_TRUE(d.ok) << d.error;
  const Decoded gif = Decode(Encoded(d.image, FileFormat::Gif));
  ASSERT_TRUE(gif.ok) << gif.error;
  ExpectSameFrames(d.image, gif.image);
  // 65535 seconds is past GIF's longest delay, 655.35 s.
  EXPECT_EQ(gif.image.animation.delays,
            (std::vector<FrameDelay>{{33, 100}, {25, 100}, {7, 100}, {65535, 100}}));
  EXPECT_EQ(gif.image.animation.loops, 0u);
}

// ---- from one format to another ----

TEST(Frames, TimingCarriedFromFormatToFormat) {
  // The last frame makes opaque pixels clear again, which cannot be done by drawing over them. The
  // delay of 0 stands on the last frame, where JPEG XL can keep it. Four plays are stored in GIF
  // as 3 repeats, going by the reading rule tested above.
  const ImageFile image =
      Animation({{"RG", "BW"}, {"GG", "K."}, {"..", "WW"}}, {{10, 100}, {25, 100}, {0, 100}}, 4);
  const struct {
    FileFormat format;
    std::vector<FrameDelay> delays;
  } cases[] = {
      {FileFormat::Gif, {{10, 100}, {25, 100}, {0, 100}}},
      {FileFormat::Webp, {{100, 1000}, {250, 1000}, {0, 1000}}},
      {FileFormat::Png, {{10, 100}, {25, 100}, {0, 100}}},
      {FileFormat::Jxl, {{10, 100}, {25, 100}, {0, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    const Decoded d = Decode(Encoded(image, c.format, {.lossless = true}));
    ASSERT_TRUE(d.ok) << d.error;
    ExpectSameFrames(image, d.image);
    EXPECT_EQ(d.image.animation.delays, c.delays);
    EXPECT_EQ(d.image.animation.loops, 4u);
  }
}

// JPEG XL counts in ticks of a rate of its own: the least that holds every
// delay, so each comes back exactly, as the same fraction where it can.
TEST(Frames, IntoJpegXlEveryDelayHeldExactly) {
  // The rate is the least common multiple of the denominators as given: 3, 1000, 100 and 1 make
  // 3000, so 250/1000 becomes 750/3000. For whole seconds it rises from 1 to 100, to keep a zero
  // delay's tick short. The reduced case needs 65535 * 2 = 131070. In the last case no common rate
  // fits, so 3000000000/4294967291, about 0.6985, becomes 698 thousandths, and the tiny middle
  // delay still gets one tick.
  const struct {
    const char* what;
    std::vector<FrameDelay> delays, comeBack;
  } cases[] = {
      {"APNG's own fractions, in 3000ths",
       {{1, 3}, {250, 1000}, {7, 100}, {65535, 1}},
       {{1000, 3000}, {750, 3000}, {210, 3000}, {196605000, 3000}}},
      // JPEG XL composes a frame of no duration into the next: it shows for
      // a tick, of at most a hundredth.
      {"no delay before the last, in hundredths",
       {{10, 100}, {0, 100}, {0, 100}},
       {{10, 100}, {1, 100}, {0, 100}}},
      {"whole seconds and no delay", {{2, 1}, {0, 1}, {3, 1}}, {{200, 100}, {1, 100}, {300, 100}}},
      // 2^32 - 1 and 2^32 - 2 share no factor: reduced, 1/65535 and 1/2 do.
      {"reduced to fit in 32 bits",
       {{65537, 4294967295u}, {2147483647, 4294967294u}, {0, 1}},
       {{2, 131070}, {65535, 131070}, {0, 131070}}},
      {"no rate in 32 bits, in thousandths",
       {{3000000000u, 4294967291u}, {1, 4294967279u}, {1, 4294967279u}},
       {{698, 1000}, {1, 1000}, {0, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::vector<std::string>> pictures = {{"RG"}, {"GB"}, {"BW"}, {"WK"}};
    // Takes as many pictures as the case has delays, so no case may have more than the four
    // listed. Neighbouring pictures differ, so a frame dropped or merged into the next would show
    // up in the comparison.
    const ImageFile image =
        Animation({pictures.begin(), pictures.begin() + std::ssize(c.delays)}, c.delays, 0);
    const Decoded d = Decode(Encoded(image, FileFormat::Jxl, {.lossless = true}));
    ASSERT_TRUE(d.ok) << d.error;
    ExpectSameFrames(image, d.image);
    EXPECT_EQ(d.image.animation.delays, c.comeBack);
  }
}

// ---- the command ----

// The hostile animations, each refused before its frames as
// fuzz/regressions/MANIFEST says; the command names the option.
const std::filesystem::path kRegressions = MONOCOLOR_REGRESSIONS;

class FramesCommand : public testing::Command {
 protected:
  static constexpr Rgb kCream = {255, 224, 160}, kInk = {32, 16, 64};

  // The input's every frame as the library recolours it.
  static ImageFile Recoloured(ImageFile image) {
    // The image is passed by value and recoloured in place through these pointers, so the caller's
    // decoded input is left as it was.
    std::vector<Raster*> frames = {&image.raster};
    for (Raster& f : image.animation.frames) frames.push_back(&f);
    for (Raster* f : frames)
      EXPECT_TRUE(ToneMapImage({f->pixels.data(), f->width, f->height, f->stride(), f->layout},
                               TwoToneMap(kCream, kInk), {Precision::Double, Kernel::Auto, 1}));
    return image;
  }

  // The colours come first and the test's own options and paths are appended after them, with the
  // input before the output.
  testing::Result Recolour(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--bright", "#FFE0A0", "--dark", "32,16,64"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args);
  }
};

TEST_F(FramesCommand, EveryFrameRecolouredIntoEachAnimatedFormat) {
  const Bytes gif = MadeGif(4, 3, 2, kDisposals);
  Put("in.gif", gif);
  const Decoded in = Decode(gif);
  ASSERT_TRUE(in.ok) << in.error;
  // The expected frames come from calling the library directly on the decoded input, so the test
  // checks that the command treats every frame as the library would.
  const ImageFile want = Recoloured(in.image);
  const struct {
    const char* output;
    std::vector<FrameDelay> delays;
  } cases[] = {
      {"out.gif", {{10, 100}, {20, 100}, {30, 100}, {40, 100}}},
      {"out.png", {{10, 100}, {20, 100}, {30, 100}, {40, 100}}},
      {"out.webp", {{100, 1000}, {200, 1000}, {300, 1000}, {400, 1000}}},
      {"out.jxl", {{10, 100}, {20, 100}, {30, 100}, {40, 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The frames are compared exactly, so --lossless is needed for formats such as WebP that can
    // also be written lossy. The 2 repeats in the input are 3 plays in each output.
    const testing::Result r = Recolour({"--lossless", In("in.gif"), In(c.output)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Decoded out = Decode(Get(c.output));
    ASSERT_TRUE(out.ok) << out.error;
    ExpectSameFrames(want, out.image);
    EXPECT_EQ(out.image.animation.delays, c.delays);
    EXPECT_EQ(out.image.animation.loops, 3u);
  }
}

TEST_F(FramesCommand, AnAnimationOverTheLimitNamesTheOption) {
  // The input is read where it lies and not copied into the test's directory, so an empty listing
  // afterwards proves that no output, not even a partial one, was left behind.
  const std::string input = kRegressions / "gif-1000-one-pixel-frames-on-a-1000-square-screen.gif";
  const testing::Result r = Recolour({input, In("out.gif")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, input +
                       ": 1000 frames of 1000 x 1000 pixels is more than the 268435456 pixels "
                       "allowed by --max-pixels\n");
  EXPECT_EQ(Listing(), std::vector<std::string>{});
}

TEST_F(FramesCommand, IntoAFormatOfOneFrameTheFirstOrEachNumbered) {
  Put("in.png", MadeApng(4, 2, 0, kApngFrames));
  const Decoded in = Decode(Get("in.png"));
  ASSERT_TRUE(in.ok) << in.error;
  const ImageFile want = Recoloured(in.image);

  const testing::Result first = Recolour({In("in.png"), In("first.tif")});
  ASSERT_EQ(first.status, 0) << first.err;
  // Dropping frames is a warning on the error stream while the status stays 0. With --frames
  // nothing is dropped, so that run must be silent.
  EXPECT_EQ(first.err, In("in.png") + ": warning: only the first of 4 frames is written\n");
  const Decoded tiff = Decode(Get("first.tif"));
  ASSERT_TRUE(tiff.ok) << tiff.error;
  EXPECT_TRUE(tiff.image.animation.frames.empty());
  EXPECT_EQ(Differing(tiff.image.raster, want.raster), 0u);

  const testing::Result each = Recolour({"--frames", In("in.png"), In("each.tif")});
  ASSERT_EQ(each.status, 0) << each.err;
  EXPECT_EQ(each.err, "");
  // The listing still includes the first run's output. It has no each.tif, because the given name
  // serves only as the pattern for the numbered files.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"each-001.tif", "each-002.tif", "each-003.tif",
                                                 "each-004.tif", "first.tif", "in.png"}));
  const auto frames = FramesOf(want);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // File numbers start at 1 while the frames are indexed from 0. The fixed "00" gives the
    // three-digit name only for up to nine frames, enough for the four here.
    const Decoded one = Decode(Get("each-00" + std::to_string(i + 1) + ".tif"));
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(Differing(one.image.raster, *frames[i]), 0u) << "frame " << i;
  }
  // A still picture is one file, --frames or not.
  ImageFile still;
  // Only the raster is set, so the animation stays empty and the PNG written from it is an
  // ordinary still picture.
  still.raster = want.raster;
  Put("still.png", Encoded(still, FileFormat::Png));
  ASSERT_EQ(Recolour({"--frames", In("still.png"), In("still.bmp")}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(In("still.bmp")));
  // Checks that a single picture keeps the plain name it was given and gets no numbered copy
  // beside it.
  EXPECT_FALSE(std::filesystem::exists(In("still-001.bmp")));
}

}  // namespace
}  // namespace monocolor
