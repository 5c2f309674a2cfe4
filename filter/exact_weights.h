// The weights as exact integers, for sums that round like the hardware's.
// Private to the filter.
#pragma once

#include <monocolor/two_tone_pass.h>

#include <bit>
#include <cstdint>

namespace monocolor::exact_sum {

// Every value of the luminance is held exactly as an unsigned integer count of
// 2^-56: the smallest weight's last significand bit is worth 2^-56, and
// 256 * 2^56 = 2^64 bounds every product and sum (white weighs 255.000255).
inline constexpr int kFractionBits = 56;

constexpr std::uint64_t ExactWeight(double weight) {
  const auto bits = std::bit_cast<std::uint64_t>(weight);
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1}
                                                                                  << 52;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023 - 52;
  return significand << (exponent + kFractionBits);
}

inline constexpr std::uint64_t kRed = ExactWeight(kRedWeight);
inline constexpr std::uint64_t kGreen = ExactWeight(kGreenWeight);
inline constexpr std::uint64_t kBlue = ExactWeight(kBlueWeight);

static_assert(std::bit_cast<std::uint64_t>(kRedWeight) == 0x3FD3215FCC1871E7);
static_assert(std::bit_cast<std::uint64_t>(kGreenWeight) == 0x3FE2C5846E8F29D4);
static_assert(std::bit_cast<std::uint64_t>(kBlueWeight) == 0x3FBD4E6E221C8A7A);
static_assert(static_cast<double>(kRed) * 0x1p-56 == kRedWeight);
static_assert(static_cast<double>(kGreen) * 0x1p-56 == kGreenWeight);
static_assert(static_cast<double>(kBlue) * 0x1p-56 == kBlueWeight);
static_assert(255 * (kRed + kGreen + kBlue) < 0xFF01ull << 48, "sums stay below 255.004");

// The significand width of the x87 unit at each precision.
constexpr int SignificandBits(Precision precision) {
  switch (precision) {
    case Precision::Single:
      return 24;
    case Precision::Extended:
      return 64;
    case Precision::Double:
      break;
  }
  return 53;
}

}  // namespace monocolor::exact_sum
