#include <monocolor/equalize.h>
#include <monocolor/tone_blend.h>
#include <monocolor/two_tone_16.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <vector>

#include "exact_weights.h"
#include "row_bands.h"
#include "tone_blend_row.h"
#include "tone_table.h"

namespace monocolor {
namespace {

using namespace exact_sum;

// An unsigned integer of two words: products of a 16-bit channel and a weight
// in units of 2^-56 take up to 72 bits.
struct Wide {
  std::uint64_t high = 0, low = 0;
};

constexpr Wide Sum(Wide a, Wide b) {
  const std::uint64_t low = a.low + b.low;
  return {a.high + b.high + (low < a.low ? 1 : 0), low};
}

// weight (below 2^56) times channel (below 2^16).
constexpr Wide Product(std::uint64_t weight, std::uint32_t channel) {
  const std::uint64_t below = (weight & 0xFFFFFFFF) * channel;  // below 2^48
  const std::uint64_t above = (weight >> 32) * channel;         // below 2^40, worth 2^32
  return Sum({above >> 32, above << 32}, {0, below});
}

constexpr int BitWidth(Wide v) {
  return v.high != 0 ? 64 + std::bit_width(v.high) : std::bit_width(v.low);
}

// v rounded to bits significant bits, ties to even. Values stay below 2^73
// and bits is at least 24, so the bits dropped lie in the low word.
constexpr Wide Round(Wide v, int bits) {
  const int excess = BitWidth(v) - bits;
  if (excess <= 0) return v;
  const std::uint64_t unit = std::uint64_t{1} << excess;
  const std::uint64_t rest = v.low & (unit - 1), half = unit >> 1;
  v.low -= rest;
  if (rest > half || (rest == half && (v.low & unit) != 0)) v = Sum(v, {0, unit});
  return v;
}

constexpr std::uint32_t Clamped(std::uint64_t y) {
  return y > kMax16 ? kMax16 : static_cast<std::uint32_t>(y);
}

constexpr std::uint32_t ExactLuminance16(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                         int bits) {
  const Wide r = Round(Product(kRed, red), bits);
  const Wide g = Round(Product(kGreen, green), bits);
  const Wide b = Round(Product(kBlue, blue), bits);
  const Wide sum = Round(Sum(Round(Sum(r, g), bits), b), bits);
  return Clamped(sum.high << (64 - kFractionBits) | sum.low >> kFractionBits);
}

// First an estimate in units of 2^-40 from the weights cut to 40 bits, as the
// 8-bit rows estimate: the true sum lies in [t, t + kSlack), and the rounded
// sum within the margin of it, so wherever that whole interval truncates to
// one integer, that is Y. Only sums that close to an integer are evaluated
// exactly.
constexpr int kEstimateBits = 40;
constexpr int kCut = kFractionBits - kEstimateBits;
constexpr std::uint64_t kCutMask = (std::uint64_t{1} << kCut) - 1;
constexpr std::uint64_t kSlack =
    ((kMax16 * ((kRed & kCutMask) + (kGreen & kCutMask) + (kBlue & kCutMask))) >> kCut) + 1;
// Five roundings of values below 2^16, each off by at most half a unit in the
// last of bits significant bits: 5 * 2^(15 - bits), in units of 2^-40.
constexpr std::uint64_t Margin(int bits) {
  return bits >= 55 ? 1 : std::uint64_t{5} << (55 - bits);
}

std::uint32_t Luminance16(std::uint32_t red, std::uint32_t green, std::uint32_t blue, int bits,
                          std::uint64_t margin) {
  const std::uint64_t t = red * (kRed >> kCut) + green * (kGreen >> kCut) + blue * (kBlue >> kCut);
  const std::uint64_t low = t > margin ? t - margin : 0, high = t + kSlack + margin;
  if ((low >> kEstimateBits) == (high >> kEstimateBits)) return Clamped(high >> kEstimateBits);
  return ExactLuminance16(red, green, blue, bits);
}

Colour16 Widened(Rgb c) {
  return {static_cast<std::uint16_t>(Widen(c.r)), static_cast<std::uint16_t>(Widen(c.g)),
          static_cast<std::uint16_t>(Widen(c.b))};
}

// The map as the rows use it: two stops at the ends, the common case, blend
// at once; any other map looks each Y up in its table, or when it dithers
// in its table of 256ths.
struct Row16Params {
  const ToneMap* map;
  bool twoTone;
  Colour16 bright, dark;
  const Colour16* table;
  const Colour32* fine;         // for dither: each Y's colour in 256ths of a level
  const std::uint16_t* alphas;  // the map's alpha for each Y; null for an opaque map
  int bits;
  std::uint64_t margin;
};

// (v + DitherThreshold) >> 8 of each channel, as DitherRow_C brings 8-bit
// colours to their bytes.
Colour16 Dithered(Colour32 v, std::uint32_t threshold) {
  return {static_cast<std::uint16_t>((v.red + threshold) >> 8),
          static_cast<std::uint16_t>((v.green + threshold) >> 8),
          static_cast<std::uint16_t>((v.blue + threshold) >> 8)};
}

// Row line of the picture; the blend and strength are laid over the
// dithered colour, in the 8-bit rows' order.
template <int kSamples, int kRedAt>
void Row16(std::uint16_t* row, std::int32_t width, std::int32_t line, const Row16Params& p) {
  constexpr int kBlueAt = 2 - kRedAt;
  const std::uint32_t strength = p.map->strength;
  // The line's thresholds repeat every 16 columns.
  std::uint32_t thresholds[16];
  for (std::uint32_t x = 0; x < 16; ++x)
    thresholds[x] = DitherThreshold(x, static_cast<std::uint32_t>(line));
  for (std::int32_t x = 0; x < width; ++x, row += kSamples) {
    const std::uint32_t y = Luminance16(row[kRedAt], row[1], row[kBlueAt], p.bits, p.margin);
    Colour16 c;
    if (p.fine != nullptr) {
      c = Dithered(p.fine[y], thresholds[x & 15]);
    } else if (p.twoTone) {
      const auto luminance = static_cast<std::int32_t>(y);
      c = {static_cast<std::uint16_t>(BlendChannel16(p.bright.red, p.dark.red, luminance)),
           static_cast<std::uint16_t>(BlendChannel16(p.bright.green, p.dark.green, luminance)),
           static_cast<std::uint16_t>(BlendChannel16(p.bright.blue, p.dark.blue, luminance))};
    } else {
      c = p.table[y];
    }
    if (p.map->blend != ToneBlend::Normal) {
      c = BlendedPixel16(p.map->blend, {row[kRedAt], row[1], row[kBlueAt]}, c,
                         static_cast<std::uint8_t>(strength));
    } else if (strength != 255) {
      c = {static_cast<std::uint16_t>(StrengthChannel16(row[kRedAt], c.red, strength)),
           static_cast<std::uint16_t>(StrengthChannel16(row[1], c.green, strength)),
           static_cast<std::uint16_t>(StrengthChannel16(row[kBlueAt], c.blue, strength))};
    }
    if (kSamples == 4 && p.alphas != nullptr)
      row[3] = static_cast<std::uint16_t>(AlphaTimes16(row[3], p.alphas[y]));
    row[kRedAt] = c.red;
    row[1] = c.green;
    row[kBlueAt] = c.blue;
  }
}

void RowAt(PixelLayout layout, std::uint16_t* row, std::int32_t width, std::int32_t line,
           const Row16Params& p) {
  switch (layout) {
    case PixelLayout::BGR:
      return Row16<3, 2>(row, width, line, p);
    case PixelLayout::RGB:
      return Row16<3, 0>(row, width, line, p);
    case PixelLayout::BGRA:
      return Row16<4, 2>(row, width, line, p);
    case PixelLayout::RGBA:
      return Row16<4, 0>(row, width, line, p);
  }
}

}  // namespace

std::int32_t PixelLuminance16(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                              Precision precision) {
  return static_cast<std::int32_t>(ExactLuminance16(red, green, blue, SignificandBits(precision)));
}

Colour16 ToneColour16(const ToneMap& map, std::int32_t luminance) {
  return ToneEntry(map, static_cast<std::uint32_t>(std::clamp<std::int32_t>(luminance, 0, kMax16)),
                   kMax16);
}

void ToneTable16(const ToneMap& map, Colour16* colours) { ToneEntries(map, kMax16, colours); }

bool ToneMapImage16(const ImageView16& image, const ToneMap& map, const TwoToneOptions& options,
                    std::span<const std::uint16_t> remap, std::int32_t top) {
  if (ToneMapProblem(map) != nullptr || image.pixels == nullptr || image.width <= 0 ||
      image.height <= 0)
    return false;
  if (!remap.empty() && remap.size() != kTable16Size) return false;
  std::vector<std::uint16_t> own;
  if (map.equalize && remap.empty()) {
    std::vector<std::uint64_t> histogram(kTable16Size);
    if (!AddLuminanceHistogram({reinterpret_cast<std::uint8_t*>(image.pixels), image.width,
                                image.height, image.stride * 2, image.layout},
                               16, options.precision, histogram))
      return false;
    own = EqualizeRemap(histogram);
    remap = own;
  }
  const std::int64_t rowSamples = std::int64_t{image.width} * BytesPerPixel(image.layout);
  if (std::abs(static_cast<std::int64_t>(image.stride)) < rowSamples) return false;
  const bool alpha = HasAlpha(image.layout) && HasToneAlpha(map);
  if (map.strength == 0 && !alpha) return true;  // every pixel keeps its colour
  const int bits = SignificandBits(options.precision);
  const bool twoTone = remap.empty() && !alpha && !map.dither && map.count == 2 &&
                       map.space == ToneSpace::Srgb && PositionOf(map.stops[0]) == 0 &&
                       PositionOf(map.stops[1]) == 255 * kPositionUnit && map.stops[0].hint == 0;
  std::vector<Colour16> table;
  std::vector<Colour32> fine;
  std::vector<std::uint16_t> alphas;
  if (!twoTone) {
    alphas.resize(alpha ? kTable16Size : 0);
    if (map.dither) {
      fine.resize(kTable16Size);
      ToneEntries(map, kMax16, fine.data(), alpha ? alphas.data() : nullptr, kMax16 * 256);
    } else {
      table.resize(kTable16Size);
      ToneEntries(map, kMax16, table.data(), alpha ? alphas.data() : nullptr);
    }
    if (!remap.empty()) {
      const std::vector<Colour16> plain = table;
      const std::vector<Colour32> plainFine = fine;
      const std::vector<std::uint16_t> plainAlphas = alphas;
      for (std::size_t y = 0; y < kTable16Size; ++y) {
        if (map.dither)
          fine[y] = plainFine[remap[y]];
        else
          table[y] = plain[remap[y]];
        if (alpha) alphas[y] = plainAlphas[remap[y]];
      }
    }
  }
  const Row16Params params = {&map,
                              twoTone,
                              Widened(map.stops[1].colour),
                              Widened(map.stops[0].colour),
                              table.data(),
                              map.dither ? fine.data() : nullptr,
                              alpha ? alphas.data() : nullptr,
                              bits,
                              Margin(bits)};
  RunInBands(image.height, rowSamples * 2, options.threads, options.executor,
             [&](std::int32_t first, std::int32_t last) {
               for (std::int32_t y = first; y < last; ++y)
                 RowAt(image.layout, image.pixels + image.stride * y, image.width, top + y, params);
             });
  return true;
}

bool ToneMapImageOfDepth(const ImageView& image, int depth, const ToneMap& map,
                         const TwoToneOptions& options, std::span<const std::uint16_t> remap,
                         std::int32_t top) {
  if (depth != 16) return ToneMapImage(image, map, options, remap, top);
  return ToneMapImage16({reinterpret_cast<std::uint16_t*>(image.pixels), image.width, image.height,
                         image.stride / 2, image.layout},
                        map, options, remap, top);
}

}  // namespace monocolor
