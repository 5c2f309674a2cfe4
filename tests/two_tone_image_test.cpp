// The fast path against the reference pass: every kernel must write exactly
// the bytes MonoColorPass writes, and nothing else.
#include <gtest/gtest.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "kernels_here.h"
#include "near_integer_colours.h"

namespace monocolor {
namespace {

// Each channel differs between the two colours, so red and blue written in each other's place
// would show in the bytes.
constexpr COLORREF kCream = MakeColor(255, 224, 160), kInk = MakeColor(32, 16, 64);
constexpr PixelLayout kLayouts[] = {PixelLayout::BGR, PixelLayout::RGB, PixelLayout::BGRA,
                                    PixelLayout::RGBA};
constexpr Precision kPrecisions[] = {Precision::Single, Precision::Double, Precision::Extended};

const char* Name(Kernel k) { return KernelName(k); }

// The tests below force each kernel through MonoColorImage, so they test the
// row the table lists only if the dispatch gives exactly that row.
TEST(KernelTable, EachKernelTheCpuRunsIsTheRowDispatchGives) {
  const std::span<const KernelInfo> table = Kernels();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().kernel, Kernel::Scalar);
  EXPECT_EQ(table.back().row, &TwoToneRow_C);
  // Auto stands for "none found yet"; the first row whose cpuRuns() holds replaces it, so the
  // table has to list the preferred kernels first for the last check to pass.
  Kernel best = Kernel::Auto;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const KernelInfo& k = table[i];
    EXPECT_STREQ(k.name, KernelName(k.kernel));
    // Two entries with one kernel, or two kernels with one row function, would let a kernel pass
    // the tests below without its own code having run.
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(table[j].kernel, k.kernel) << k.name << " listed twice";
      EXPECT_NE(table[j].row, k.row) << table[j].name << " and " << k.name << " share a row";
    }
    // Uniqueness is checked for every row, but dispatch only for the rows this CPU runs: for the
    // others ResolveKernel gives a different kernel, which the next test covers.
    if (!k.cpuRuns()) continue;
    if (best == Kernel::Auto) best = k.kernel;
    EXPECT_EQ(ResolveKernel(k.kernel), k.kernel) << k.name;
    EXPECT_EQ(TwoToneRowFor(k.kernel), k.row) << k.name;
  }
  EXPECT_EQ(ResolveKernel(Kernel::Auto), best);
}

TEST(KernelTable, AKernelTheCpuCannotRunGivesWayToTheNextDown) {
  const std::span<const KernelInfo> table = Kernels();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The walk starts at the row itself, so a kernel the CPU runs has to resolve to itself, and
    // one it lacks to the nearest runnable row after it.
    std::size_t next = i;
    while (!table[next].cpuRuns()) ++next;  // the scalar row, last, always runs
    EXPECT_EQ(ResolveKernel(table[i].kernel), table[next].kernel) << table[i].name;
  }
  for (Kernel k : kEveryKernel) {
    // Auto is never a row of the table and resolves to the best kernel, so it counts as built here
    // to keep it out of the Scalar check.
    bool built = k == Kernel::Auto;
    for (const KernelInfo& row : table) built = built || row.kernel == k;
    if (!built) {
      EXPECT_EQ(ResolveKernel(k), Kernel::Scalar) << Name(k) << " is not built here";
    }
  }
}

// A packed image in any layout with guard bytes around it and in the padding
// after each row.
struct TestImage {
  static constexpr std::size_t kGuard = 64;
  // Compare looks for this value in the guard and the padding, so nothing but the constructor may
  // write there.
  static constexpr std::uint8_t kFill = 0xA5;

  // padding is the number of bytes added to each row. A 4 x 2 RGB image with none has a stride of
  // 12 and a buffer of 64 + 24 + 64 = 152 bytes.
  TestImage(PixelLayout layout, std::int32_t width, std::int32_t height, std::int32_t padding)
      : layout(layout),
        width(width),
        height(height),
        stride(std::ptrdiff_t{width} * BytesPerPixel(layout) + padding),
        bytes(2 * kGuard + static_cast<std::size_t>(stride * height), kFill) {}

  // Steps over the leading guard, then y strides, then x pixels. Row 0 is the top row and the
  // first in memory.
  std::uint8_t* pixel(std::int32_t x, std::int32_t y) {
    return bytes.data() + kGuard + stride * y + BytesPerPixel(layout) * x;
  }
  void Set(std::int32_t x, std::int32_t y, COLORREF c, std::uint8_t alpha) {
    std::uint8_t* p = pixel(x, y);
    // Red sits at offset 0 or 2 and blue at the other one, which is what 2 - RedOffset gives;
    // green is in the middle in every layout.
    p[RedOffset(layout)] = static_cast<std::uint8_t>(RedOf(c));
    p[1] = static_cast<std::uint8_t>(GreenOf(c));
    p[2 - RedOffset(layout)] = static_cast<std::uint8_t>(BlueOf(c));
    if (HasAlpha(layout)) p[3] = alpha;
  }
  // Leaves the alpha byte out, so Compare can count a wrong colour and a changed alpha apart.
  COLORREF Get(std::int32_t x, std::int32_t y) {
    const std::uint8_t* p = pixel(x, y);
    return MakeColor(p[RedOffset(layout)], p[1], p[2 - RedOffset(layout)]);
  }
  ImageView View() { return {pixel(0, 0), width, height, stride, layout}; }

  // Members are initialised in the order they are declared here: stride needs layout and width,
  // and bytes needs stride and height, so this order must stay.
  PixelLayout layout;
  std::int32_t width, height;
  std::ptrdiff_t stride;
  std::vector<std::uint8_t> bytes;
};

// What the reference pass makes of a width x height picture, top row first.
std::vector<COLORREF> Reference(const std::vector<COLORREF>& colours, std::int32_t width,
                                std::int32_t height, COLORREF bright, COLORREF dark, Precision p) {
  // The reference works on a DIB with its own row stride, so colours go in and come out through
  // the DIB accessors and the caller sees only a row-by-row list indexed y * width + x.
  std::vector<std::uint8_t> dib(static_cast<std::size_t>(DibRowStride(width) * height));
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      SetDibPixel(dib.data(), width, height, x, y, colours[y * width + x]);
  // Recolours the DIB in place, so the loops below read the results from the same buffer.
  MonoColorPass(dib.data(), width, height, bright, dark, p);
  std::vector<COLORREF> out;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      out.push_back(GetDibPixel(dib.data(), width, height, x, y));
  return out;
}

// Neighbours differ by 7 along a row and 13 down a column, modulo 256, so an alpha byte copied
// from the pixel beside it shows up. At x = 40, y = 0 the value is 280 - 256 = 24.
std::uint8_t AlphaAt(std::int32_t x, std::int32_t y) {
  return static_cast<std::uint8_t>(x * 7 + y * 13);
}

// Counts the pixels that differ from expected, alpha bytes that changed and
// guard or padding bytes that changed.
struct Differences {
  std::uint64_t pixels = 0, alpha = 0, outside = 0;
};

// Expects an image that Fill prepared: alpha is checked against AlphaAt, and the bytes outside the
// pixels against the constructor's fill. Each comparison adds 0 or 1, so the counts are exact.
Differences Compare(TestImage& image, const std::vector<COLORREF>& expected) {
  Differences d;
  const std::ptrdiff_t rowBytes = std::ptrdiff_t{image.width} * BytesPerPixel(image.layout);
  const bool alpha = HasAlpha(image.layout);
  for (std::int32_t y = 0; y < image.height; ++y) {
    for (std::int32_t x = 0; x < image.width; ++x) {
      d.pixels += image.Get(x, y) != expected[y * image.width + x];
      if (alpha) d.alpha += image.pixel(x, y)[3] != AlphaAt(x, y);
    }
    // The padding starts straight after the row's last pixel; with a padding of 0 the loop does
    // nothing.
    const std::uint8_t* padding = image.pixel(0, y) + rowBytes;
    for (std::ptrdiff_t i = 0; i < image.stride - rowBytes; ++i)
      d.outside += padding[i] != TestImage::kFill;
  }
  // One index walks both guards, the leading one from its start and the trailing one backwards
  // from the end of the buffer.
  for (std::size_t i = 0; i < TestImage::kGuard; ++i) {
    d.outside += image.bytes[i] != TestImage::kFill;
    d.outside += image.bytes[image.bytes.size() - 1 - i] != TestImage::kFill;
  }
  return d;
}

// Writes pixels and alpha only. MonoColorImage works in place, so an image has to be filled again
// before each run.
void Fill(TestImage& image, const std::vector<COLORREF>& colours) {
  for (std::int32_t y = 0; y < image.height; ++y)
    for (std::int32_t x = 0; x < image.width; ++x)
      image.Set(x, y, colours[y * image.width + x], AlphaAt(x, y));
}

struct ColourCase {
  const char* name;
  COLORREF bright, dark;
  Precision precision;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class EveryColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(EveryColour, EveryLayoutEveryKernel) {
  // 4096 x 4096 is 2^24, so the picture has exactly one pixel for each 24-bit colour, and the
  // index of a pixel is its colour.
  constexpr std::int32_t kSide = 4096;
  std::vector<COLORREF> all(kSide * kSide);
  for (std::uint32_t c = 0; c < all.size(); ++c) all[c] = c;
  const ColourCase c = GetParam();
  // The expected colours depend on neither layout nor kernel, so the slow pass runs once for each
  // case.
  const std::vector<COLORREF> expected =
      Reference(all, kSide, kSide, c.bright, c.dark, c.precision);
  for (PixelLayout layout : kLayouts) {
    TestImage image(layout, kSide, kSide, 0);
    for (Kernel kernel : KernelsThatRunHere()) {
      Fill(image, all);
      // ASSERT ends the test on a refusal, as the image would still hold the input and the
      // comparison would only add noise.
      ASSERT_TRUE(MonoColorImage(image.View(), RgbOfColorRef(c.bright), RgbOfColorRef(c.dark),
                                 {c.precision, kernel}));
      const Differences d = Compare(image, expected);
      EXPECT_EQ(d.pixels, 0u) << Name(kernel) << " layout " << static_cast<int>(layout);
      EXPECT_EQ(d.alpha + d.outside, 0u) << Name(kernel);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    TwoToneImage, EveryColour,
    ::testing::Values(ColourCase{"Double", kCream, kInk, Precision::Double},
                      ColourCase{"DoubleSwapped", kInk, kCream, Precision::Double},
                      ColourCase{"DoubleGrey", 0xFFFFFF, 0x000000, Precision::Double},
                      ColourCase{"Single", kCream, kInk, Precision::Single},
                      ColourCase{"Extended", kCream, kInk, Precision::Extended}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST(TwoToneImage, EveryWidthUpToSeventyTouchesOnlyItsPixels) {
  for (Kernel kernel : KernelsThatRunHere()) {
    for (PixelLayout layout : kLayouts) {
      for (Precision precision : kPrecisions) {
        for (std::int32_t width = 1; width <= 70; ++width) {
          const std::vector<COLORREF> colours = testing::MixedColours(width * 3, width);
          const auto expected = Reference(colours, width, 3, kCream, kInk, precision);
          // The padding runs from 1 to 5 bytes and is never 0, so a write just past a row's end
          // lands in bytes that Compare checks; width 70 gets 1 + 0 = 1.
          TestImage image(layout, width, 3, 1 + width % 5);
          Fill(image, colours);
          ASSERT_TRUE(MonoColorImage(image.View(), RgbOfColorRef(kCream), RgbOfColorRef(kInk),
                                     {precision, kernel}));
          const Differences d = Compare(image, expected);
          EXPECT_EQ(d.pixels + d.alpha + d.outside, 0u)
              << Name(kernel) << " layout " << static_cast<int>(layout) << " width " << width;
        }
      }
    }
  }
}

// Pixels that end exactly where their allocation ends, so that under
// AddressSanitizer a kernel that reads or writes past the last pixel, even
// to put a byte back as it was, is caught.
TEST(TwoToneImage, NoAccessPastTheLastPixel) {
  for (Kernel kernel : KernelsThatRunHere()) {
    for (PixelLayout layout : kLayouts) {
      for (std::int32_t width = 1; width <= 70; ++width) {
        const std::vector<COLORREF> colours = testing::MixedColours(width, width + 1000);
        const auto expected = Reference(colours, width, 1, kInk, kCream, Precision::Double);
        const int bpp = BytesPerPixel(layout), red = RedOffset(layout);
        // The buffer is exactly width * bpp bytes. TestImage would not do here: its trailing guard
        // belongs to the same allocation, so AddressSanitizer would take an access there as valid.
        auto pixels = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(width * bpp));
        for (std::int32_t x = 0; x < width; ++x) {
          pixels[x * bpp + red] = static_cast<std::uint8_t>(RedOf(colours[x]));
          pixels[x * bpp + 1] = static_cast<std::uint8_t>(GreenOf(colours[x]));
          pixels[x * bpp + 2 - red] = static_cast<std::uint8_t>(BlueOf(colours[x]));
        }
        const ImageView view{pixels.get(), width, 1, width * bpp, layout};
        ASSERT_TRUE(MonoColorImage(view, RgbOfColorRef(kInk), RgbOfColorRef(kCream),
                                   {Precision::Double, kernel}));
        for (std::int32_t x = 0; x < width; ++x) {
          const std::uint8_t* p = &pixels[x * bpp];
          EXPECT_EQ(MakeColor(p[red], p[1], p[2 - red]), expected[x])
              << Name(kernel) << " " << width;
        }
      }
    }
  }
}

TEST(TwoToneImage, EveryLuminanceBlendsLikeTheReferenceForManyColourPairs) {
  std::vector<COLORREF> greys(256);
  // Multiplying by 0x010101 puts v in all three channels, so 16 gives 0x101010 and the 256 pixels
  // step through every grey.
  for (std::uint32_t v = 0; v < 256; ++v) greys[v] = 0x010101 * v;
  // The fixed seed gives the same pairs on every run, so a pair number in a failure message can be
  // found again.
  std::mt19937 rng(7);
  for (int pair = 0; pair < 200; ++pair) {
    // Every tenth pair, from pair 0 on, has one colour for both ends, the case where the blend has
    // no range.
    const COLORREF bright = rng(), dark = pair % 10 == 0 ? bright : rng();
    const auto expected = Reference(greys, 256, 1, bright, dark, Precision::Double);
    for (Kernel kernel : KernelsThatRunHere()) {
      TestImage image(PixelLayout::BGR, 256, 1, 0);
      Fill(image, greys);
      ASSERT_TRUE(MonoColorImage(image.View(), RgbOfColorRef(bright), RgbOfColorRef(dark),
                                 {Precision::Double, kernel}));
      EXPECT_EQ(Compare(image, expected).pixels, 0u) << Name(kernel) << " pair " << pair;
    }
  }
}

TEST(TwoToneImage, BottomUpStridesAndThreadsGiveTheSameBytes) {
  const std::int32_t width = 97, height = 61;
  const std::vector<COLORREF> colours = testing::MixedColours(width * height, 99);
  const auto expected = Reference(colours, width, height, kCream, kInk, Precision::Double);
  // 200 threads is more than the picture's 61 rows, so there cannot be a row for each.
  for (int threads : {1, 2, 7, 200}) {
    TestImage image(PixelLayout::BGRA, width, height, 3);
    Fill(image, colours);
    ImageView view = image.View();
    if (threads == 2) {  // walk it from the last row up
      // The view starts at the last row and its negative stride leads back to the first. The same
      // pixels are covered, so expected holds unchanged.
      view.pixels = image.pixel(0, height - 1);
      view.stride = -view.stride;
    }
    ASSERT_TRUE(MonoColorImage(view, RgbOfColorRef(kCream), RgbOfColorRef(kInk),
                               {Precision::Double, Kernel::Auto, threads}));
    const Differences d = Compare(image, expected);
    EXPECT_EQ(d.pixels + d.alpha + d.outside, 0u) << threads << " threads";
  }
}

TEST(TwoToneImage, InvalidViewsAreRefusedAndTouchNothing) {
  TestImage image(PixelLayout::RGB, 4, 2, 0);
  // A copy of the whole buffer, guards included, so that a write anywhere in it shows.
  const std::vector<std::uint8_t> before = image.bytes;
  const ImageView good = image.View();
  // A row of 4 RGB pixels takes 12 bytes, so a stride of 11 either way is one short. In the last
  // case 11 bytes would hold 3 pixels of three bytes, but RGBA needs 12.
  const struct {
    const char* what;
    ImageView view;
  } cases[] = {
      {"null pixels", {nullptr, 4, 2, 12, PixelLayout::RGB}},
      {"zero width", {good.pixels, 0, 2, 12, PixelLayout::RGB}},
      {"negative width", {good.pixels, -4, 2, 12, PixelLayout::RGB}},
      {"zero height", {good.pixels, 4, 0, 12, PixelLayout::RGB}},
      {"negative height", {good.pixels, 4, -2, 12, PixelLayout::RGB}},
      {"stride shorter than a row", {good.pixels, 4, 2, 11, PixelLayout::RGB}},
      {"negative stride shorter than a row", {good.pixels, 4, 2, -11, PixelLayout::RGB}},
      {"stride too short for four bytes a pixel", {good.pixels, 3, 2, 11, PixelLayout::RGBA}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(MonoColorImage(c.view, RgbOfColorRef(kCream), RgbOfColorRef(kInk))) << c.what;
    EXPECT_EQ(image.bytes, before) << c.what;
  }
}

}  // namespace
}  // namespace monocolor
