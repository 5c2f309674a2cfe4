// GIMP's gradient files and 3D LUTs: a .ggr of each blending and colouring
// evaluated as GIMP 2.10 evaluates it (the values below are what its
// gimp-gradient-get-custom-samples gave for the same file), files that are
// not gradients refused with their line, maps written out and read back,
// and a .cube whose trilinear mix stays within a level of the direct result.
#include <gtest/gtest.h>
#include <monocolor/gradient_files.h>
#include <monocolor/user_values.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace monocolor {
namespace {

// Two segments: the first's middle off centre, its end colours apart in hue
// and alpha; the second's middle near its end.
std::string TwoSegments(int blend, int colouring) {
  // The two kinds close each segment line, after left, middle, right and two RGBA colours: 13
  // numbers in all. Both segments get the same pair, so one call tests one combination.
  const std::string kinds = " " + std::to_string(blend) + " " + std::to_string(colouring) + "\n";
  // The first middle, 0.3, lies halfway between 0 and 0.6, so blending 1 gives the same values
  // there as blending 0. The second, 0.95 between 0.6 and 1, is what tells the two apart.
  return "GIMP Gradient\nName: two\n2\n"
         "0.000000 0.300000 0.600000 0.900000 0.200000 0.100000 1.000000 0.100000 0.400000 "
         "0.800000 0.500000" +
         kinds +
         "0.600000 0.950000 1.000000 0.300000 0.900000 0.300000 1.000000 0.800000 0.100000 "
         "0.900000 1.000000" +
         kinds;
}

TEST(Ggr, EachBlendingAndColouringAsGimpEvaluatesIt) {
  // Three positions fall in the first segment, on both sides of its middle; 0.6 is the shared
  // border and counts to the second segment; the last two lie before that segment's middle.
  const double positions[] = {0.1, 0.25, 0.45, 0.6, 0.7, 0.9};
  // Worked for blending 0, colouring 0: 0.1 is a sixth of the way through the first segment, so
  // red is 0.9 - 0.8 / 6 = 0.766667. At 0.7 the second segment is a quarter through and its middle
  // at 0.875, so the factor is 0.5 * 0.25 / 0.875 = 0.142857 and red is 0.3 + 0.5 * 0.142857 =
  // 0.371429. Colourings 1 and 2 go round the hues in opposite directions; alpha is the same in
  // all three. Blending 5 jumps at the middle.
  const struct {
    int blend, colouring;
    std::array<double, 4> want[6];
  } cases[] = {
      {0,
       0,
       {{0.766667, 0.233333, 0.216667, 0.916667},
        {0.566667, 0.283333, 0.391667, 0.791667},
        {0.300000, 0.350000, 0.625000, 0.625000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.371429, 0.785714, 0.385714, 1.000000},
        {0.514286, 0.557143, 0.557143, 1.000000}}},
      {0,
       1,
       {{0.883333, 0.647925, 0.100193, 0.916667},
        {0.433089, 0.858333, 0.100338, 0.791667},
        {0.100260, 0.825000, 0.614696, 0.625000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.271429, 0.900000, 0.529592, 1.000000},
        {0.214286, 0.740816, 0.900000, 1.000000}}},
      {0,
       2,
       {{0.883333, 0.100193, 0.335601, 0.916667},
        {0.858333, 0.100338, 0.812087, 0.791667},
        {0.252326, 0.100260, 0.825000, 0.625000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.552041, 0.900000, 0.271429, 1.000000},
        {0.900000, 0.667347, 0.214286, 1.000000}}},
      {1,
       0,
       {{0.766667, 0.233333, 0.216667, 0.916667},
        {0.566667, 0.283333, 0.391667, 0.791667},
        {0.300000, 0.350000, 0.625000, 0.625000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300375, 0.899400, 0.300450, 1.000000},
        {0.412312, 0.720301, 0.434774, 1.000000}}},
      {1,
       1,
       {{0.883333, 0.647925, 0.100193, 0.916667},
        {0.433089, 0.858333, 0.100338, 0.791667},
        {0.100260, 0.825000, 0.614696, 0.625000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.299850, 0.900000, 0.301143, 1.000000},
        {0.255075, 0.900000, 0.671564, 1.000000}}},
      {1,
       2,
       {{0.883333, 0.100193, 0.335601, 0.916667},
        {0.858333, 0.100338, 0.812087, 0.791667},
        {0.252326, 0.100260, 0.825000, 0.625000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.301256, 0.900000, 0.299850, 1.000000},
        {0.707780, 0.900000, 0.255075, 1.000000}}},
      {2,
       0,
       {{0.846410, 0.213397, 0.146891, 0.966506},
        {0.603528, 0.274118, 0.359413, 0.814705},
        {0.217157, 0.370711, 0.697487, 0.573223},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.324758, 0.860388, 0.329709, 1.000000},
        {0.494370, 0.589008, 0.533244, 1.000000}}},
      {2,
       1,
       {{0.893301, 0.382366, 0.100087, 0.966506},
        {0.556206, 0.862941, 0.100324, 0.814705},
        {0.100174, 0.766982, 0.814645, 0.573223},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.290097, 0.900000, 0.376921, 1.000000},
        {0.222252, 0.820279, 0.900000, 1.000000}}},
      {2,
       2,
       {{0.893301, 0.100087, 0.136620, 0.966506},
        {0.862941, 0.100324, 0.726684, 0.814705},
        {0.100174, 0.139191, 0.814645, 0.573223},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.384471, 0.900000, 0.290097, 1.000000},
        {0.900000, 0.754412, 0.222252, 1.000000}}},
      {3,
       0,
       {{0.457783, 0.310554, 0.486940, 0.723615},
        {0.250214, 0.362447, 0.668563, 0.593884},
        {0.125403, 0.393649, 0.777772, 0.515877},
        {0.300130, 0.899791, 0.300157, 1.000000},
        {0.557539, 0.487937, 0.609047, 1.000000},
        {0.710326, 0.243479, 0.792391, 1.000000}}},
      {3,
       1,
       {{0.100343, 0.844723, 0.122738, 0.723615},
        {0.100212, 0.818777, 0.764383, 0.593884},
        {0.100043, 0.478335, 0.803175, 0.515877},
        {0.299948, 0.900000, 0.300398, 1.000000},
        {0.196984, 0.561954, 0.900000, 1.000000},
        {0.410478, 0.135870, 0.900000, 1.000000}}},
      {3,
       2,
       {{0.631429, 0.100343, 0.844723, 0.723615},
        {0.136791, 0.100212, 0.818777, 0.593884},
        {0.100043, 0.344371, 0.803175, 0.515877},
        {0.300437, 0.900000, 0.299948, 1.000000},
        {0.900000, 0.471427, 0.196984, 1.000000},
        {0.900000, 0.135870, 0.567249, 1.000000}}},
      {4,
       0,
       {{0.888811, 0.202797, 0.109791, 0.993007},
        {0.827247, 0.218188, 0.163658, 0.954530},
        {0.629150, 0.267712, 0.336994, 0.830719},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.305128, 0.891795, 0.306154, 1.000000},
        {0.348246, 0.822806, 0.357895, 1.000000}}},
      {4,
       1,
       {{0.898601, 0.238337, 0.100019, 0.993007},
        {0.890906, 0.446814, 0.100115, 0.954530},
        {0.642651, 0.866144, 0.100311, 0.830719},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.297949, 0.900000, 0.315702, 1.000000},
        {0.280702, 0.900000, 0.452504, 1.000000}}},
      {4,
       2,
       {{0.898601, 0.171320, 0.100019, 0.993007},
        {0.890906, 0.100115, 0.184906, 0.954530},
        {0.866144, 0.100311, 0.666677, 0.830719},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.317246, 0.900000, 0.297949, 1.000000},
        {0.467443, 0.900000, 0.280702, 1.000000}}},
      {5,
       0,
       {{0.900000, 0.200000, 0.100000, 1.000000},
        {0.900000, 0.200000, 0.100000, 1.000000},
        {0.100000, 0.400000, 0.800000, 0.500000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300000, 0.900000, 0.300000, 1.000000}}},
      {5,
       1,
       {{0.900000, 0.200000, 0.100000, 1.000000},
        {0.900000, 0.200000, 0.100000, 1.000000},
        {0.100000, 0.400000, 0.800000, 0.500000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300000, 0.900000, 0.300000, 1.000000}}},
      {5,
       2,
       {{0.900000, 0.200000, 0.100000, 1.000000},
        {0.900000, 0.200000, 0.100000, 1.000000},
        {0.100000, 0.400000, 0.800000, 0.500000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300000, 0.900000, 0.300000, 1.000000},
        {0.300000, 0.900000, 0.300000, 1.000000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("blending " + std::to_string(c.blend) + ", colouring " +
                 std::to_string(c.colouring));
    GgrGradient gradient;
    std::string error;
    ASSERT_TRUE(ParseGgr(TwoSegments(c.blend, c.colouring), gradient, error)) << error;
    // Fatal, because the colours looked up below mean nothing if a segment is absent.
    ASSERT_EQ(gradient.segments.size(), 2u);
    EXPECT_EQ(gradient.name, "two");
    for (int i = 0; i < 6; ++i) {
      // GIMP took the positions as single floats: 0.6 lands just inside the
      // second segment, where a sphere's factor rises steeply.
      const double at = static_cast<float>(positions[i]);
      // As a float, 0.6 is about 2.4e-8 too large. For blending 3 the square root makes a factor
      // of about 0.00026 of that, which lifts red from 0.3 to the 0.300130 in the table.
      const std::array<double, 4> got = GgrColourAt(gradient, at);
      // The wanted values have six decimals, so their rounding alone can take up a quarter of the
      // 2e-6 allowed.
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], c.want[i][k], 2e-6) << "at " << positions[i] << ", channel " << k;
    }
  }
}

TEST(Ggr, SampledOneStopALevelAsGimpsGradientMapRoundsThem) {
  GgrGradient gradient;
  std::string error;
  ASSERT_TRUE(ParseGgr(TwoSegments(0, 0), gradient, error)) << error;
  // Strength and space are set to unusual values first, to show which of them GgrToneMap replaces:
  // the space becomes Srgb, as the sampled stops are plain RGB, and the strength stays the
  // caller's.
  ToneMap map;
  map.strength = 30;
  map.space = ToneSpace::Oklab;
  GgrToneMap(gradient, map);
  // One stop for each 8-bit level; fatal because the loop indexes all 256.
  ASSERT_EQ(map.count, 256);
  EXPECT_EQ(map.space, ToneSpace::Srgb);
  EXPECT_EQ(map.strength, 30);
  // A null pointer means the map has no problem, so 256 stops are a count a map may have.
  EXPECT_EQ(ToneMapProblem(map), nullptr);
  for (int y = 0; y < 256; ++y) {
    SCOPED_TRACE(y);
    ASSERT_EQ(PositionOf(map.stops[y]), y * kPositionUnit);
    // Level y is sampled at y / 255, so level 0 reads the gradient's very start and level 255 its
    // very end. Halves round away from zero.
    const std::array<double, 4> c = GgrColourAt(gradient, y / 255.0);
    EXPECT_EQ(map.stops[y].colour.r, std::lround(c[0] * 255));
    EXPECT_EQ(map.stops[y].colour.g, std::lround(c[1] * 255));
    EXPECT_EQ(map.stops[y].colour.b, std::lround(c[2] * 255));
    EXPECT_EQ(ToneColour(map, y), map.stops[y].colour);  // exact at 8 bits
  }
  // 0.9, 0.2 and 0.1 times 255 are 229.5, 51 and 25.5, and the halves go up.
  EXPECT_EQ(map.stops[0].colour, (Rgb{230, 51, 26}));
  // Green ends at 0.3 + (0.1 - 0.3), 25.5 levels but for the last bit of a
  // double: which way it rounds is the platform's arithmetic's.
  EXPECT_EQ(map.stops[255].colour.r, 204);
  EXPECT_EQ(map.stops[255].colour.b, 230);
}

TEST(Ggr, TakesWhatGimpWritesAndRefusesWhatIsNotAGradient) {
  // The good parse below fills this gradient with one segment; the refusals then start from copies
  // of it.
  GgrGradient gradient;
  std::string error;
  // Windows line ends, no name, the ends' colour kinds, exponents.
  ASSERT_TRUE(
      ParseGgr("GIMP Gradient\r\n1\r\n0 5e-01 1 0 0 0 1 1 1 1 1 0 0 0 0\r\n", gradient, error))
      << error;
  // The Name line may be left out, which gives an empty name and not an error.
  EXPECT_EQ(gradient.name, "");
  ASSERT_EQ(gradient.segments.size(), 1u);
  // 5e-01 is exactly a half in binary, so plain equality holds.
  EXPECT_EQ(gradient.segments[0].middle, 0.5);
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "not a GIMP gradient: it does not begin with \"GIMP Gradient\""},
      {"\x89PNG\r\n\x1a\n", "not a GIMP gradient"},
      {"GIMP Palette\nName: x\n", "not a GIMP gradient"},
      {"GIMP Gradient\nName: x\n", "line 3: the count of segments is missing"},
      {"GIMP Gradient\nName: x\n0\n", "line 3: '0' is not a count of segments from 1 to 65536"},
      {"GIMP Gradient\nName: x\ntwo\n", "line 3: 'two' is not a count of segments"},
      {"GIMP Gradient\n2\n0 0.25 0.5 0 0 0 1 1 1 1 1 0 0\n",
       "the file ends after 1 of its 2 segments"},
      {"GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 0 0\n",
       "line 3: segment 1 has 12 numbers; a segment has 13 (or 15)"},
      {"GIMP Gradient\n1\n0 0.5 1 0 0 zero 1 1 1 1 1 0 0\n",
       "line 3: 'zero' in segment 1 is not a number"},
      {"GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 6 0\n",
       "line 3: the blending of segment 1 is '6'"},
      {"GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 0 3\n",
       "line 3: the colouring of segment 1 is '3'"},
      {"GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 0 0 0 7\n",
       "line 3: the colour kind '7' of segment 1 is not 0 to 4"},
      {"GIMP Gradient\n1\n0 0.75 0.5 0 0 0 1 1 1 1 1 0 0\n",
       "line 3: segment 1 does not have 0 <= left <= middle <= right <= 1"},
      {"GIMP Gradient\n1\n0.1 0.5 1 0 0 0 1 1 1 1 1 0 0\n",
       "line 3: segment 1 starts at 0.1, not where the gradient starts (0)"},
      {"GIMP Gradient\n2\n0 0.2 0.4 0 0 0 1 1 1 1 1 0 0\n0.5 0.7 1 0 0 0 1 1 1 1 1 0 0\n",
       "line 4: segment 2 starts at 0.5, not where segment 1 ends (0.4)"},
      {"GIMP Gradient\n1\n0 0.25 0.5 0 0 0 1 1 1 1 1 0 0\n",
       "the last segment ends at 0.5, not at 1"},
      {"GIMP Gradient\n1\n0 0.5 1 0 0 0 1 1 1 1 1 0 0\nmore\n",
       "line 4: text after the last of the 1 segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh copy for each case. A refused file must leave the caller's gradient as it was, even
    // when the fault comes after a good segment, as in the files that announce two.
    GgrGradient untouched = gradient;
    EXPECT_FALSE(ParseGgr(c.text, untouched, error));
    EXPECT_TRUE(error.starts_with(c.says)) << error;
    EXPECT_EQ(untouched.segments.size(), 1u);
  }
}

// Found by fuzzing: a first segment that starts just past 0 (within what
// files of six decimals are allowed) put 0 before it, where a sphere's
// square root went negative and its hue made no number; and colours far
// outside 0 to 1 gave HSV no hue either, or an endless one.
TEST(Ggr, PositionsJustOutsideASegmentAndWildColoursStillGiveColours) {
  // The first file starts at 0.000001, which is accepted although the 0.1 above is refused;
  // position 0 then lies before the segment. In the next two, 1e308 less -1e308 is too large for a
  // double and becomes infinity, and zero times infinity is not a number. The last has a first
  // segment whose middle and right are both 0.6, leaving its second half no length; it also ends
  // without a newline.
  const char* files[] = {
      "GIMP Gradient\n1\n0.000001 0.3 1 0.8 0.00003 0 1 0.1 0.4 0.8 0.5 3 1\n",
      "GIMP Gradient\n1\n0 0.5 1 1e308 -1e308 0 1 -1e308 1e308 0 1 0 2\n",
      "GIMP Gradient\n1\n0 0.5 1 1e308 -1e308 0 1 -1e308 1e308 0 1 0 0\n",
      // Its second segment's middle before its left gave an endless hue.
      "GIMP Gradient\nName: t31\n2\n0.000000 0.600000 0.600000 0.900000 0.200000 0.100000 "
      "1.000000 0.100300 0.400000 0.800000 0.500000 1 1\n0.600000 0.950000 1.000000 0.188658 "
      "0.900000 0.300000 1.000000 0.800000 000001.0 0.000900 1.000000 3 0 ",
  };
  for (const char* text : files) {
    SCOPED_TRACE(text);
    GgrGradient gradient;
    std::string error;
    ASSERT_TRUE(ParseGgr(text, gradient, error)) << error;
    // Sixty-fourths are exact in binary, and the 65 positions include both ends, 0 and 1, where
    // the trouble shows first.
    for (int i = 0; i <= 64; ++i)
      for (const double c : GgrColourAt(gradient, i / 64.0)) EXPECT_FALSE(std::isnan(c)) << i;
    // The same colours must also fit a tone map's byte channels, so sampling has to bring even the
    // huge values into range.
    ToneMap map;
    GgrToneMap(gradient, map);
    EXPECT_EQ(ToneMapProblem(map), nullptr);
  }
}

// ToneTable of the map read back from the map's .ggr.
void ReadBack(const ToneMap& map, Rgb (&colours)[256]) {
  GgrGradient gradient;
  std::string error;
  // The map goes through text and the parser, not from structure to structure, so the decimals
  // GgrText prints are part of what is tested.
  const std::string text = GgrText(map, "back");
  // ASSERT_TRUE needs a function returning void, which is why the colours leave through a
  // reference to an array of 256.
  ASSERT_TRUE(ParseGgr(text, gradient, error)) << error << "\n" << text;
  EXPECT_EQ(gradient.name, "back");
  ToneMap back;
  GgrToneMap(gradient, back);
  ToneTable(back, colours);
}

// Here the .ggr may describe a stretch between stops with a segment of its own and leave the
// mixing to GgrColourAt. Its arithmetic and the printed decimals can tip a rounding, so one level
// of difference is allowed.
TEST(Ggr, AMapWrittenOutReadsBackWithinALevel) {
  // The third map is flat before level 20 and after 200, and its two stops at 100.5 put the edge
  // between levels 100 and 101. The last has a single stop, so all levels get one colour, yet the
  // file still has to cover 0 to 1.
  const char* maps[] = {
      "0:#201040,255:#ffe0a0",
      "0:#201040,60,96:#b03060,255:#ffe0a0",       // a hint: a curved segment
      "20:red,100.5:blue,100.5:yellow,200:white",  // ends inside, a hard edge
      "128:#336699",
  };
  for (const char* text : maps) {
    SCOPED_TRACE(text);
    ToneMap map;
    std::string error;
    ASSERT_TRUE(ParseToneStops(text, map, error)) << error;
    // want is the table of the map itself; got is the table after the trip through the file.
    Rgb want[256], got[256];
    ToneTable(map, want);
    ReadBack(map, got);
    for (int y = 0; y < 256; ++y) {
      EXPECT_NEAR(got[y].r, want[y].r, 1) << y;
      EXPECT_NEAR(got[y].g, want[y].g, 1) << y;
      EXPECT_NEAR(got[y].b, want[y].b, 1) << y;
    }
  }
  // One segment a level for a map mixed in another space: exact.
  ToneMap map;
  std::string error;
  ASSERT_TRUE(ParseToneStops("0:#201040,96:#b03060,255:#ffe0a0", map, error)) << error;
  // The segment kinds of a .ggr mix in RGB or HSV, so an Oklch mix has to be stored as its
  // results. The space is set after parsing, as the stops' text names none.
  map.space = ToneSpace::Oklch;
  Rgb want[256], got[256];
  ToneTable(map, want);
  // All 256 levels fall on segment borders, where a stored colour is read back unmixed; hence
  // equality and not a tolerance.
  ReadBack(map, got);
  for (int y = 0; y < 256; ++y) EXPECT_EQ(got[y], want[y]) << y;
  // 256 levels have 255 gaps between them, so that is the count on the third line, and the first
  // segment starts at 0.
  const std::string text = GgrText(map, "n");
  EXPECT_TRUE(text.starts_with("GIMP Gradient\nName: n\n255\n0 "));

  // Alpha, which the map mixes premultiplied: a level at a time, exact.
  ToneMap clear;
  // The alphas are 0, 128 and, where no digits give one, 255. In a premultiplied mix a clear
  // stop's colour has no weight, which straight mixing of the segment ends would not reproduce;
  // one segment a level avoids mixing at all.
  ASSERT_TRUE(ParseToneStops("0:#20104000,60,96:#b0306080,255:#ffe0a0", clear, error)) << error;
  GgrGradient gradient;
  ASSERT_TRUE(ParseGgr(GgrText(clear, "clear"), gradient, error)) << error;
  ASSERT_EQ(gradient.segments.size(), 255u);
  // The default map has no alpha set by the test, so what ToneAlphaTable finds in it came through
  // the file.
  ToneMap back;
  GgrToneMap(gradient, back);
  std::uint8_t wantAlpha[256], gotAlpha[256];
  ToneTable(clear, want);
  ToneTable(back, got);
  ToneAlphaTable(clear, wantAlpha);
  ToneAlphaTable(back, gotAlpha);
  // Colour and alpha are compared apart, since an error in one could otherwise hide behind the
  // other.
  for (int y = 0; y < 256; ++y) {
    EXPECT_EQ(got[y], want[y]) << y;
    EXPECT_EQ(gotAlpha[y], wantAlpha[y]) << y;
  }
}

// A .cube's lattice, red fastest, as its reader holds it.
struct Cube {
  // Points along one edge; points must hold size cubed entries before Trilinear may index it.
  int size = 0;
  std::vector<std::array<double, 3>> points;
};

// Sorts lines by their first character: a digit starts a lattice row, while the title and the
// DOMAIN lines start with letters and are passed over. The order of the rows is kept, and
// Trilinear's index relies on it.
Cube ReadCube(const std::string& text) {
  Cube cube;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The keyword and its space are 12 characters, so the number begins at index 12.
    if (line.starts_with("LUT_3D_SIZE ")) cube.size = std::stoi(line.substr(12));
    // The cast matters: isdigit is undefined for a negative char.
    if (line.empty() || !(std::isdigit(static_cast<unsigned char>(line[0])))) continue;
    std::istringstream numbers(line);
    std::array<double, 3> p;
    numbers >> p[0] >> p[1] >> p[2];
    cube.points.push_back(p);
  }
  return cube;
}

// The trilinear mix of the lattice at an 8-bit colour, in levels.
std::array<double, 3> Trilinear(const Cube& cube, Rgb c) {
  // The lattice needs at least two points an edge, or low would become negative.
  const int n = cube.size;
  double f[3];
  int low[3];
  const int channel[3] = {c.r, c.g, c.b};
  for (int k = 0; k < 3; ++k) {
    // Level 100 in a lattice of 33 is at 100 / 255 * 32 = 12.549: low is 12 and the fraction
    // 0.549.
    const double x = channel[k] / 255.0 * (n - 1);
    // Level 255 lands on the last point, 32. Held to 31 with a fraction of 1 it gives the same
    // colour, while without the limit the upper neighbour would be 33, outside the lattice.
    low[k] = std::min(static_cast<int>(x), n - 2);
    f[k] = x - low[k];
  }
  std::array<double, 3> out = {0, 0, 0};
  // Bit k of corner says whether channel k takes its upper point: corner 5, binary 101, is up in
  // red and blue and low in green. The eight weights add up to 1.
  for (int corner = 0; corner < 8; ++corner) {
    double weight = 1;
    int at[3];
    for (int k = 0; k < 3; ++k) {
      const int up = (corner >> k) & 1;
      at[k] = low[k] + up;
      weight *= up ? f[k] : 1 - f[k];
    }
    // Red moves fastest, then green, then blue: in a lattice of 33, point (1, 2, 3) is entry (3 *
    // 33 + 2) * 33 + 1 = 3334.
    const auto& p = cube.points[(static_cast<std::size_t>(at[2]) * n + at[1]) * n + at[0]];
    // The lattice holds 0 to 1; the factor 255 turns the sum into levels, left unrounded for the
    // comparison.
    for (int k = 0; k < 3; ++k) out[k] += weight * p[k] * 255;
  }
  return out;
}

TEST(Cube, TrilinearOfTheLatticeIsWithinALevelOfTheDirectResult) {
  // Strength is a byte with 255 as full: 153 is 60 percent and 204 is 80. Blend has a default, so
  // just the last case names one. A size of 17 puts the points about 16 levels apart, 33 about 8
  // and 65 about 4.
  const struct {
    const char* stops;
    ToneSpace space;
    int strength, size;
    ToneBlend blend = ToneBlend::Normal;
  } cases[] = {
      {"0:#201040,255:#ffe0a0", ToneSpace::Srgb, 255, 33},
      {"0:#201040,60,96:#b03060,255:#ffe0a0", ToneSpace::Oklab, 255, 33},
      {"0:#000000,51:#2c0a6b,102:#9e1f7c,153:#e5482b,204:#ffa61a,255:#ffffdc", ToneSpace::Srgb, 153,
       17},
      {"0:#0d2440,255:#3fe8c6", ToneSpace::Oklch, 255, 65},
      {"0:#1e1209,128:#8a6542,255:#f6ead2", ToneSpace::Srgb, 204, 33, ToneBlend::Multiply},
  };
  // A fixed seed, and mt19937's sequence is set by the C++ standard; the braces below evaluate
  // left to right, so the same colours come up in each run.
  std::mt19937 random(7);
  std::vector<Rgb> colours(20000);
  for (Rgb& c : colours)
    c = {static_cast<std::uint8_t>(random() & 255), static_cast<std::uint8_t>(random() & 255),
         static_cast<std::uint8_t>(random() & 255)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stops);
    ToneMap map;
    std::string error;
    ASSERT_TRUE(ParseToneStops(c.stops, map, error)) << error;
    // Space, strength and blend are not in the stops' text, so they are set on the parsed map.
    // CubeText and ToneMapImage then get the same map, which makes their results comparable.
    map.space = c.space;
    map.strength = static_cast<std::uint8_t>(c.strength);
    map.blend = c.blend;
    const std::string text = CubeText(map, c.size, "test");
    ASSERT_TRUE(text.starts_with("TITLE \"test\"\nLUT_3D_SIZE " + std::to_string(c.size) +
                                 "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n"));
    const Cube cube = ReadCube(text);
    ASSERT_EQ(cube.size, c.size);
    // Checked before mixing, because Trilinear indexes the points without a check of its own.
    ASSERT_EQ(cube.points.size(), static_cast<std::size_t>(c.size * c.size * c.size));
    // The direct result of every colour at once.
    std::vector<std::uint8_t> pixels;
    for (const Rgb& colour : colours) pixels.insert(pixels.end(), {colour.r, colour.g, colour.b});
    // The view points into pixels and owns nothing, so pixels must not grow while it is in use. It
    // is one row of 20000 pixels, 60000 bytes long.
    const ImageView view = {pixels.data(), static_cast<std::int32_t>(colours.size()), 1,
                            static_cast<std::ptrdiff_t>(pixels.size()), PixelLayout::RGB};
    // The pixels are recoloured in place; colours still holds the inputs that Trilinear needs.
    ASSERT_TRUE(ToneMapImage(view, map));
    double total = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const std::array<double, 3> mixed = Trilinear(cube, colours[i]);
      // The direct result is in whole levels and the mix is not, so part of the difference is
      // plain rounding.
      for (int k = 0; k < 3; ++k) total += std::abs(mixed[k] - pixels[3 * i + k]);
    }
    const double mean = total / (3.0 * colours.size());
    // The limit is on the mean over 60000 channel values; a single colour may be further off, as
    // where the map bends between two lattice points.
    EXPECT_LE(mean, 1.0);
    std::printf("%s at %d: %.3f levels from the direct result on average\n", c.stops, c.size, mean);
  }
  ToneMap map;
  // A size outside the limits gives an empty text instead of a cut-off one, and the least size
  // itself still gives a file.
  EXPECT_EQ(CubeText(map, kLeastLutSize - 1, "t"), "");
  EXPECT_EQ(CubeText(map, kMostLutSize + 1, "t"), "");
  EXPECT_NE(CubeText(map, kLeastLutSize, "t"), "");
}

}  // namespace
}  // namespace monocolor
