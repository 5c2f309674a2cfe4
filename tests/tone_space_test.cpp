// The tone map's spaces, fractional positions and colour hints against their
// definitions written out in long double with the C library's functions,
// and the tables' bytes, which must be the same on every platform.
#include <gtest/gtest.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tone_maps.h"

namespace monocolor {
namespace {

using Real = long double;
using Triple = std::array<Real, 3>;
using testing::Map;

// Black, white and grey have no chroma, so in OKLCH they reach the branches of Definition that
// borrow a hue from the other stop.
constexpr Rgb kInk = {32, 16, 64}, kRose = {200, 60, 90}, kCream = {255, 224, 160},
              kTeal = {0, 128, 128}, kBlack = {0, 0, 0}, kWhite = {255, 255, 255},
              kRed = {255, 0, 0}, kCyan = {0, 255, 255}, kBlue = {0, 0, 255},
              kGold = {240, 190, 20}, kGrey = {128, 128, 128};
// The hash test feeds its bytes in this order, so reordering or extending the list changes both
// sums it expects.
constexpr ToneSpace kSpaces[] = {ToneSpace::Srgb, ToneSpace::Linear, ToneSpace::Oklab,
                                 ToneSpace::Oklch};
constexpr std::int64_t kUnit = kPositionUnit;

// Splits a position into its whole level and the millionths left over: 95'625'000 becomes position
// 95 and fraction 625'000. The whole part must fit 8 bits, and a hint of 0 stands for no hint.
ToneStop At(std::int64_t millionths, Rgb colour, std::int64_t hint = 0) {
  return {static_cast<std::uint8_t>(millionths / kUnit), colour,
          static_cast<std::uint32_t>(millionths % kUnit), static_cast<std::uint32_t>(hint)};
}

// Works on its own copy, so one base map can be put through each space in turn.
ToneMap InSpace(ToneMap map, ToneSpace space) {
  map.space = space;
  return map;
}

// The maps every space is checked with.
std::vector<ToneMap> Maps() {
  // The third and last maps start above 0 or end below 255, so the flat colour before the first
  // stop and after the last is covered too. The hash test runs over these maps in this order; a
  // change here changes its sums.
  return {
      Map({{0, kBlack}, {255, kWhite}}),
      Map({{0, kInk}, {128, kRose}, {255, kCream}}),
      Map({{20, kInk}, {70, kTeal}, {128, kRose}, {180, kGold}, {240, kCream}}),
      Map({{0, kRed}, {255, kCyan}}),                                // hues half a turn apart
      Map({{0, kWhite}, {100, kBlue}, {100, kGrey}, {255, kGold}}),  // greys and a hard edge
      Map({At(0, kInk, 60 * kUnit), At(255 * kUnit, kCream)}),       // a hint
      Map({At(0, kTeal), At(95'625'000, kRose, 200 * kUnit), At(229'500'000, kGold)}),
  };
}

// sRGB's transfer curve, from an encoded value in 0 to 1 to linear light. Of the 8-bit levels, 10
// (0.0392) still takes the straight piece and 11 (0.0431) the power.
Real DecodeL(Real e) { return e <= 0.04045L ? e / 12.92L : std::pow((e + 0.055L) / 1.055L, 2.4L); }
// The inverse of DecodeL. Definition clamps its argument to 0 to 1 first, so the result times
// levels stays within the table's range.
Real EncodeL(Real v) {
  return v <= 0.0031308L ? 12.92L * v : 1.055L * std::pow(v, 1 / 2.4L) - 0.055L;
}

using MatrixL = std::array<Real, 9>;
// The nine numbers are read row by row, and p is a column: the first result uses m[0] to m[2].
Triple Times(const MatrixL& m, const Triple& p) {
  return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2], m[3] * p[0] + m[4] * p[1] + m[5] * p[2],
          m[6] * p[0] + m[7] * p[1] + m[8] * p[2]};
}
// CSS Color 4's.
const MatrixL kToXyz = {506752.0L / 1228815, 87881.0L / 245763,  12673.0L / 70218,
                        87098.0L / 409605,   175762.0L / 245763, 12673.0L / 175545,
                        7918.0L / 409605,    87881.0L / 737289,  1001167.0L / 1053270};
// Takes XYZ, not linear RGB, so kToXyz has to be applied first.
const MatrixL kToLms = {0.819022437996703L,  0.3619062600528904L, -0.1288737815209879L,
                        0.0329836539323885L, 0.9292868615863434L, 0.0361446663506424L,
                        0.0481771893596242L, 0.2642395317527308L, 0.6335478284694309L};
// Applies to the cube roots of the LMS values, not to the values themselves.
const MatrixL kToOklab = {0.210454268309314L,  0.7936177747023054L, -0.0040720430116193L,
                          1.9779985324311684L, -2.42859224204858L,  0.450593709617411L,
                          0.0259040424655478L, 0.7827717124575296L, -0.8086757549230774L};
// Gives cube roots of LMS, which Definition cubes before kFromLms. The column of ones adds
// lightness equally to all three.
const MatrixL kFromOklab = {1, 0.3963377773761749L,  0.2158037573099136L,
                            1, -0.1055613458156586L, -0.0638541728258133L,
                            1, -0.0894841775298119L, -1.2914855480194092L};
const MatrixL kFromLms = {1.2268798758459243L,  -0.5578149944602171L, 0.2813910456659647L,
                          -0.0405757452148008L, 1.112286803280317L,   -0.0717110580655164L,
                          -0.0763729366746601L, -0.4214933324022432L, 1.5869240198367816L};
const MatrixL kFromXyz = {12831.0L / 3959,     -329.0L / 214,       -1974.0L / 3959,
                          -851781.0L / 878810, 1648619.0L / 878810, 36519.0L / 878810,
                          705.0L / 12673,      -2585.0L / 12673,    705.0L / 667};

// Each later space builds on the one before: linear light, then Oklab, then its polar form. The
// OKLCH triple is lightness, chroma and hue, the hue in radians from atan2. It therefore lies
// between minus pi and pi, and two hues differ by at most one full turn.
Triple Coordinates(Rgb c, ToneSpace space) {
  const Triple linear = {DecodeL(c.r / 255.0L), DecodeL(c.g / 255.0L), DecodeL(c.b / 255.0L)};
  if (space == ToneSpace::Linear) return linear;
  const Triple lms = Times(kToLms, Times(kToXyz, linear));
  const Triple lab = Times(kToOklab, {std::cbrt(lms[0]), std::cbrt(lms[1]), std::cbrt(lms[2])});
  if (space == ToneSpace::Oklab) return lab;
  return {lab[0], std::hypot(lab[1], lab[2]), std::atan2(lab[2], lab[1])};
}

// A channel's value from 0 to levels, and whether it lies within 1e-9 of
// where its rounding changes, which either side may then take.
struct Exact {
  // Kept unrounded, so that Matches can see how near it lies to a step.
  Real value;
  bool rounded;  // to nearest; else the floor
};

// Adding a half turns rounding to nearest into a floor, so both kinds share one test. A rounded
// value of 127.4999999999 has the target 127.9999999999: the floor 127 is right, and 128 is
// accepted too because the step is less than 1e-9 away.
bool Matches(std::uint32_t got, Exact e) {
  const Real target = e.rounded ? e.value + 0.5L : e.value;
  const Real below = std::floor(target);
  if (got == static_cast<std::uint32_t>(below)) return true;
  // Near the boundary either neighbour is right.
  if (target - below < 1e-9L) return got + 1 == static_cast<std::uint32_t>(below);
  if (below + 1 - target < 1e-9L) return got == static_cast<std::uint32_t>(below) + 1;
  return false;
}

// The definition: the colour at luminance y of a table of levels + 1
// entries.
std::array<Exact, 3> Definition(const ToneMap& map, std::uint32_t y, std::uint32_t levels) {
  // A whole-number division: 1 for 255 levels and 257 for 65535, which takes an 8-bit channel c to
  // c * 257.
  const Real widen = levels / 255;
  const Real at = static_cast<Real>(y) * kUnit / widen;  // in millionths of an 8-bit level
  int i = 0;
  // Finds the last stop at or before the position. Of two stops at the same place the later wins,
  // which makes the hard edge: at 100 exactly the colour is already the second stop's. Before the
  // first stop i stays 0.
  for (int k = 1; k < map.count; ++k)
    if (PositionOf(map.stops[k]) <= at) i = k;
  const ToneStop& from = map.stops[i];
  auto plain = [&](Rgb c) {
    return std::array<Exact, 3>{Exact{c.r * widen, false}, Exact{c.g * widen, false},
                                Exact{c.b * widen, false}};
  };
  // Past the last stop, before the first or exactly on one, the colour is the stop's own, with no
  // trip through another space. Beyond this line the position lies strictly between two stops, so
  // p1 - p0 cannot be zero.
  if (i + 1 == map.count || at <= PositionOf(from)) return plain(from.colour);
  const ToneStop& to = map.stops[i + 1];
  const Real p0 = PositionOf(from), p1 = PositionOf(to);
  Real t = (at - p0) / (p1 - p0);
  // The power is chosen so that t is one half at the hint. With the hint a quarter of the way
  // along, log 0.5 / log 0.25 is 0.5, and t = 0.25 becomes 0.5.
  if (from.hint != 0) t = std::pow(t, std::log(0.5L) / std::log((from.hint - p0) / (p1 - p0)));
  // sRGB mixes the encoded channels directly and is floored, while the other spaces are rounded to
  // nearest. Widening comes before the floor, so 16-bit entries keep the fraction an 8-bit one
  // drops.
  if (map.space == ToneSpace::Srgb) {
    auto mix = [&](Real a, Real b) { return Exact{(a + (b - a) * t) * widen, false}; };
    return {mix(from.colour.r, to.colour.r), mix(from.colour.g, to.colour.g),
            mix(from.colour.b, to.colour.b)};
  }
  Triple a = Coordinates(from.colour, map.space), b = Coordinates(to.colour, map.space);
  if (map.space == ToneSpace::Oklch) {
    // A colour of almost no chroma has no meaningful hue, so it takes the other stop's. Otherwise
    // a blend from white to blue would swing through unrelated hues.
    if (a[1] < 0.0001L && b[1] >= 0.0001L) a[2] = b[2];
    if (b[1] < 0.0001L && a[1] >= 0.0001L) b[2] = a[2];
    // Takes the shorter way round: hues of 170 and -170 degrees differ by -340, so the second
    // becomes 190 and the blend covers 20 degrees. One turn is enough given atan2's range. map.hue
    // is not read here, so this definition holds only for maps that turn the shorter way.
    if (b[2] - a[2] > 3.14159265358979323846L) b[2] -= 2 * 3.14159265358979323846L;
    if (b[2] - a[2] < -3.14159265358979323846L) b[2] += 2 * 3.14159265358979323846L;
  }
  Triple p;
  for (int c = 0; c < 3; ++c) p[c] = a[c] + (b[c] - a[c]) * t;
  // Back from chroma and hue to Oklab's two axes, after the mixing; done before it, the blend
  // would be a straight line through Oklab instead of an arc.
  if (map.space == ToneSpace::Oklch) p = {p[0], p[1] * std::cos(p[2]), p[1] * std::sin(p[2])};
  if (map.space != ToneSpace::Linear) {
    // Cubing undoes the cube roots Coordinates took on the way in.
    const Triple lms = Times(kFromOklab, p);
    p = Times(kFromXyz, Times(kFromLms, {lms[0] * lms[0] * lms[0], lms[1] * lms[1] * lms[1],
                                         lms[2] * lms[2] * lms[2]}));
  }
  std::array<Exact, 3> out;
  // Blends in these spaces can leave what sRGB can show, so each channel is clamped in linear
  // light before it is encoded.
  for (int c = 0; c < 3; ++c)
    out[c] = {EncodeL(std::fmin(std::fmax(p[c], 0.0L), 1.0L)) * levels, true};
  return out;
}

// Labels a failure with the space's number and the stops' positions in millionths, since the same
// maps run in every space.
std::string Name(const ToneMap& map) {
  std::string name = "space " + std::to_string(static_cast<int>(map.space)) + ":";
  for (int i = 0; i < map.count; ++i)
    name += " " + std::to_string(PositionOf(map.stops[i])) + (map.stops[i].hint ? "+hint" : "");
  return name;
}

TEST(ToneSpaces, EveryEntryOfThe8BitTableIsItsDefinition) {
  for (const ToneMap& base : Maps()) {
    for (const ToneSpace space : kSpaces) {
      const ToneMap map = InSpace(base, space);
      SCOPED_TRACE(Name(map));
      ASSERT_EQ(ToneMapProblem(map), nullptr);
      Rgb table[256];
      ToneTable(map, table);
      int wrong = 0;
      for (std::uint32_t y = 0; y < 256; ++y) {
        const auto want = Definition(map, y, 255);
        const Rgb got = table[y];
        const bool ok =
            Matches(got.r, want[0]) && Matches(got.g, want[1]) && Matches(got.b, want[2]);
        // One entry alone, as the palettes take it, is the table's.
        const bool same = ToneColour(map, static_cast<std::int32_t>(y)) == got;
        // Every bad entry is counted, but only the first three are printed, so a broken map does
        // not flood the log; the count is checked after the loop.
        if ((!ok || !same) && ++wrong <= 3)
          ADD_FAILURE() << "Y " << y << ": " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                        << " for " << double(want[0].value) << "," << double(want[1].value) << ","
                        << double(want[2].value) << (same ? "" : " (ToneColour differs)");
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(ToneSpaces, The16BitTableIsItsDefinitionAtSpots) {
  std::vector<Colour16> table(kTable16Size);
  for (const ToneMap& base : Maps()) {
    for (const ToneSpace space : kSpaces) {
      const ToneMap map = InSpace(base, space);
      SCOPED_TRACE(Name(map));
      ToneTable16(map, table.data());
      for (std::uint32_t y = 0; y <= kMax16; y += (y % 257 == 0 ? 1 : 4099)) {
        const auto want = Definition(map, y, kMax16);
        const Colour16 got = table[y];
        EXPECT_TRUE(Matches(got.red, want[0]) && Matches(got.green, want[1]) &&
                    Matches(got.blue, want[2]))
            << "Y " << y << ": " << got.red << "," << got.green << "," << got.blue << " for "
            << double(want[0].value) << "," << double(want[1].value) << ","
            << double(want[2].value);
        // The single-entry function must agree with the table exactly, without the tolerance
        // Matches allows.
        EXPECT_EQ(ToneColour16(map, static_cast<std::int32_t>(y)), got) << y;
      }
    }
  }
}

// In sRGB without hints whole positions give today's integers, and a
// fraction moves a stop exactly: 95.625 between 0 and 255 of 0 and 255.
TEST(ToneSpaces, FractionalPositionsAreExact) {
  const ToneMap map = Map({At(0, kBlack), At(95'625'000, kWhite)});
  // 255 x Y / 95.625: 51 gives 136 exactly, 50 gives 133.33.
  EXPECT_EQ(ToneColour(map, 51), (Rgb{136, 136, 136}));
  EXPECT_EQ(ToneColour(map, 50), (Rgb{133, 133, 133}));
  // 255 x 95 / 95.625 is 253.33, floored to 253. Level 96 is already past the last stop and takes
  // its colour unmixed.
  EXPECT_EQ(ToneColour(map, 95), (Rgb{253, 253, 253}));
  EXPECT_EQ(ToneColour(map, 96), kWhite);
  // A hint half way changes nothing; one at a quarter brightens the middle.
  const ToneMap even = Map({At(0, kBlack, 127'500'000), At(255 * kUnit, kWhite)});
  const ToneMap plain = Map({{0, kBlack}, {255, kWhite}});
  Rgb a[256], b[256];
  ToneTable(even, a);
  ToneTable(plain, b);
  for (int y = 0; y < 256; ++y) EXPECT_EQ(a[y], b[y]) << y;
  // 63.75 is a quarter of 255, so t is raised to the power 0.5. Level 64 gives 255 x sqrt(64 /
  // 255) = 127.75, floored to 127.
  const ToneMap quarter = Map({At(0, kBlack, 63'750'000), At(255 * kUnit, kWhite)});
  EXPECT_EQ(ToneColour(quarter, 64), (Rgb{127, 127, 127}));  // 255 x 0.5, less a hair
}

// A hint a millionth of a level from either stop bends t by a power of
// about 10^-2 or 10^8: every entry still lies between the two colours, in
// order, 16 bits too, where t reaches 1 / 65535000000.
TEST(ToneSpaces, HintsAtTheEdgesOfTheirSpanStayBetweenTheColours) {
  for (const std::int64_t hint : {std::int64_t{1}, 255 * kUnit - 1}) {
    for (const ToneSpace space : kSpaces) {
      const ToneMap map = InSpace(Map({At(0, kBlack, hint), At(255 * kUnit, kWhite)}), space);
      SCOPED_TRACE(std::to_string(hint) + " in space " + std::to_string(int(space)));
      ASSERT_EQ(ToneMapProblem(map), nullptr);
      std::vector<Colour16> table(kTable16Size);
      ToneTable16(map, table.data());
      // Black to white must never step down. Green stands for all three channels here; the two
      // ends are compared in full below.
      for (std::size_t y = 1; y < kTable16Size; ++y) ASSERT_LE(table[y - 1].green, table[y].green);
      EXPECT_EQ(table[0], (Colour16{0, 0, 0}));
      EXPECT_EQ(table[kMax16], (Colour16{kMax16, kMax16, kMax16}));
      // Near 0 most of the span is nearly white; near 255 all but its end black.
      if (hint == 1)
        EXPECT_GT(table[kMax16 / 2].green, 60000);
      else
        EXPECT_EQ(table[kMax16 - 1].green, 0);
    }
  }
}

// A hint must lie strictly between its stops: one exactly on the second stop is refused as well. A
// fraction must stay below a whole level, so 3 plus 1'000'000 millionths is refused rather than
// read as 4.
TEST(ToneSpaces, MapsThatCannotBeMadeAreNamed) {
  const struct {
    ToneMap map;
    const char* problem;
  } cases[] = {
      {Map({At(10 * kUnit, kInk, 5 * kUnit), At(20 * kUnit, kCream)}),
       "a colour hint of the tone map does not lie between its two stops"},
      {Map({At(10 * kUnit, kInk, 20 * kUnit), At(20 * kUnit, kCream)}),
       "a colour hint of the tone map does not lie between its two stops"},
      {Map({At(10 * kUnit, kInk), At(20 * kUnit, kCream, 30 * kUnit)}),
       "a colour hint of the tone map does not lie between its two stops"},
      {Map({At(10 * kUnit + 1, kInk), At(10 * kUnit, kCream)}),
       "the tone map's colour stops are not in order of their positions"},
      {Map({{255, kInk, 1}}), "a colour stop of the tone map lies beyond 255"},
      {Map({{3, kInk, 1'000'000}}), "a colour stop of the tone map lies beyond 255"},
      {InSpace(Map({{0, kInk}}), static_cast<ToneSpace>(4)),
       "the tone map's colour space is not one it knows"},
  };
  for (const auto& c : cases) {
    const char* problem = ToneMapProblem(c.map);
    EXPECT_STREQ(problem, c.problem);
    // A refused map must leave the image as it was, so the pixel starts with known values and is
    // looked at again after the call.
    std::uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(ToneMapImage({pixel, 1, 1, 3, PixelLayout::RGB}, c.map));
    EXPECT_EQ(pixel[0], 1);
  }
  // The largest number of stops is itself allowed, here one per level and all of one colour.
  ToneMap most;
  most.count = kMaxToneStops;
  for (int i = 0; i < kMaxToneStops; ++i) most.stops[i] = {static_cast<std::uint8_t>(i), kRose};
  EXPECT_EQ(ToneMapProblem(most), nullptr);
}

// FNV-1a of bytes.
void Hash(std::uint64_t& hash, const void* data, std::size_t size) {
  // Carries on from the hash passed in, so many calls add up to one sum over all their bytes in
  // order. The multiplication wraps at 64 bits, as unsigned arithmetic does.
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3u;
}

// Every platform (x86-64, 32-bit x86 with x87, aarch64, WebAssembly) must
// make these very bytes; each preset's tests check the same number.
// CSS's hue methods. Red's OKLCH hue is about 29 degrees and blue's 264:
// from red to blue the shorter way goes down (through magenta), the longer
// up (through green); from blue to red the other way about.
TEST(ToneSpaces, HueMethodsTurnTheWayTheySay) {
  using Table = std::array<Rgb, 256>;
  // Sets no count, so it relies on ToneMap's default covering both stops. The colours are copied
  // into a std::array because a built-in array can be neither returned nor compared with ==.
  auto table = [](Rgb from, Rgb to, ToneHue hue) {
    ToneMap map;
    map.stops[0] = {0, from};
    map.stops[1] = {255, to};
    map.space = ToneSpace::Oklch;
    map.hue = hue;
    Rgb colours[256];
    ToneTable(map, colours);
    Table t;
    std::copy(std::begin(colours), std::end(colours), t.begin());
    return t;
  };
  const Rgb red = {255, 0, 0}, blue = {0, 0, 255};
  EXPECT_EQ(table(red, blue, ToneHue::Decreasing), table(red, blue, ToneHue::Shorter));
  EXPECT_EQ(table(red, blue, ToneHue::Increasing), table(red, blue, ToneHue::Longer));
  EXPECT_EQ(table(blue, red, ToneHue::Increasing), table(blue, red, ToneHue::Shorter));
  EXPECT_EQ(table(blue, red, ToneHue::Decreasing), table(blue, red, ToneHue::Longer));
  const Rgb shorter = table(red, blue, ToneHue::Shorter)[128],
            longer = table(red, blue, ToneHue::Longer)[128];
  // Half way down from 29 degrees the hue is near 326, a magenta with green lowest; half way up it
  // is near 147, where green is highest.
  EXPECT_LT(shorter.g, std::min(shorter.r, shorter.b));
  EXPECT_GT(longer.g, std::max(longer.r, longer.b));
}

TEST(ToneSpaces, TheTablesAreTheSameBytesOnEveryPlatform) {
  std::uint64_t hash8 = 0xCBF29CE484222325u, hash16 = hash8;
  std::vector<Colour16> table(kTable16Size);
  for (const ToneMap& base : Maps()) {
    for (const ToneSpace space : kSpaces) {
      const ToneMap map = InSpace(base, space);
      Rgb colours[256];
      ToneTable(map, colours);
      // Hashes the struct's memory directly, which needs Rgb to be three bytes in a row without
      // padding.
      for (const Rgb& c : colours) Hash(hash8, &c, 3);
      ToneTable16(map, table.data());
      for (const Colour16& c : table) {
        // Writes the high byte first by shifting, so the sum does not depend on the byte order of
        // the machine.
        const unsigned char bytes[6] = {
            static_cast<unsigned char>(c.red >> 8),   static_cast<unsigned char>(c.red),
            static_cast<unsigned char>(c.green >> 8), static_cast<unsigned char>(c.green),
            static_cast<unsigned char>(c.blue >> 8),  static_cast<unsigned char>(c.blue)};
        Hash(hash16, bytes, 6);
      }
    }
  }
  // Both sums cover every map in every space, so a single changed byte, or a change to the maps or
  // their order, shows up here.
  EXPECT_EQ(hash8, 7050129281748414314u);
  EXPECT_EQ(hash16, 8320608470770318013u);
}

}  // namespace
}  // namespace monocolor
