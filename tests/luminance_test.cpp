// Exhaustive checks of the luminance over all 2^24 colours, against the
// hardware's own arithmetic where it is available.
#include <gtest/gtest.h>
#include <monocolor/two_tone_pass.h>

#include <cstdint>

#include "fpu.h"
#include "near_integer_colours.h"

namespace monocolor {
namespace {

// Runs colours through PixelLuminance and adds up the disagreements, so that a sweep ends in a few
// assertions on totals instead of one per colour. ForEveryColour drives the sweeps; the reference
// is plain double arithmetic or the x87 unit, each compiled in only where the platform offers it.
// The table of chosen colours and the comparison between precisions need neither.
constexpr std::uint32_t kColours = 1u << 24;

template <typename F>
void ForEveryColour(F f) {
  // Red is the low byte: 0x030201 gives red 1, green 2, blue 3. Blue needs no mask, as c stays
  // below 2^24.
  for (std::uint32_t c = 0; c < kColours; ++c) f(c & 0xFF, (c >> 8) & 0xFF, c >> 16);
}

#if defined(__SSE2_MATH__) || defined(__x86_64__) || defined(__aarch64__)
std::int32_t DoubleLuminance(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  // volatile makes each product and sum a double rounded on its own; a fused multiply-add would
  // skip a rounding and could land across an integer.
  volatile double r = red * kRedWeight, g = green * kGreenWeight, b = blue * kBlueWeight;
  volatile double rg = r + g;
  volatile double sum = rg + b;
  // The cast drops the fraction, so a sum just below an integer gives the one beneath.
  return static_cast<std::int32_t>(sum);
}

TEST(Luminance, MatchesIeeeDoubleArithmeticForEveryColour) {
  std::uint32_t mismatches = 0;
  ForEveryColour([&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    mismatches += PixelLuminance(r, g, b) != DoubleLuminance(r, g, b);
  });
  EXPECT_EQ(mismatches, 0u);
}
#endif

#ifdef MONOCOLOR_HAVE_X87
TEST(Luminance, MatchesTheX87UnitAtEachPrecisionForEveryColour) {
  using testing::ScopedX87ControlWord;
  for (Precision p : {Precision::Single, Precision::Double, Precision::Extended}) {
    // Rounding to nearest: the hardware follows the thread's rounding mode,
    // the luminance always rounds to nearest.
    ScopedX87ControlWord scope(testing::WithPrecision(testing::ReadX87ControlWord() & ~0xC00, p));
    std::uint32_t mismatches = 0;
    ForEveryColour([&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
      // X87Luminance takes no precision: it follows the control word set by scope.
      mismatches += PixelLuminance(r, g, b, p) != testing::X87Luminance(r, g, b);
    });
    EXPECT_EQ(mismatches, 0u) << static_cast<int>(p);
  }
}
#endif

TEST(Luminance, NearIntegerColoursFollowTheRoundedArithmetic) {
  for (const auto& c : testing::kNearIntegerColours) {
    EXPECT_EQ(PixelLuminance(c.r, c.g, c.b, Precision::Double), c.dbl);
    // Without a precision the result must be Double's.
    EXPECT_EQ(PixelLuminance(c.r, c.g, c.b), c.dbl);
    EXPECT_EQ(PixelLuminance(c.r, c.g, c.b, Precision::Extended), c.extended);
  }
}

TEST(Luminance, OtherPrecisionsDifferOnlyWhereTheyShould) {
  std::uint32_t extendedDiffers = 0, singleHigher = 0, singleLower = 0, apart = 0;
  ForEveryColour([&](std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    const std::int32_t d = PixelLuminance(r, g, b, Precision::Double);
    const std::int32_t e = PixelLuminance(r, g, b, Precision::Extended);
    const std::int32_t s = PixelLuminance(r, g, b, Precision::Single);
    extendedDiffers += e != d;
    singleHigher += s == d + 1;
    singleLower += s == d - 1;
    apart += s > d + 1 || s < d - 1 || e > d + 1 || e < d - 1;
  });
  EXPECT_EQ(extendedDiffers, 5u);
  EXPECT_EQ(singleHigher, 91u);
  EXPECT_EQ(singleLower, 4u);
  // With no result more than one apart, Single differs from Double for exactly 91 + 4 = 95
  // colours.
  EXPECT_EQ(apart, 0u);
}

}  // namespace
}  // namespace monocolor
