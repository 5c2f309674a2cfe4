// Maps written as CSS gradients and the named presets: each gradient gives
// the map of the --stops text it stands for, by CSS's rules for positions
// left out, raised, spread and doubled, and for hints; broken ones say what
// is wrong.
#include <gtest/gtest.h>
#include <monocolor/gradients.h>
#include <monocolor/user_values.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace monocolor {
namespace {

// The stops, count and space of two maps, field by field.
void ExpectSameMap(const ToneMap& got, const ToneMap& want) {
  // Unequal counts end this helper here, before the loop reads stops that one map lacks; the
  // calling test still goes on. Strength is not compared, so callers that care check it
  // themselves.
  ASSERT_EQ(got.count, want.count);
  EXPECT_EQ(got.space, want.space);
  for (int i = 0; i < want.count; ++i) {
    SCOPED_TRACE("stop " + std::to_string(i));
    // Positions have to match exactly, with no tolerance, so both notations must come to the same
    // stored value: the seventh of eight even stops, 6/7 of 255, has to equal what 218.571429
    // parses to.
    EXPECT_EQ(PositionOf(got.stops[i]), PositionOf(want.stops[i]));
    EXPECT_EQ(got.stops[i].colour, want.stops[i].colour);
    EXPECT_EQ(got.stops[i].hint, want.stops[i].hint);
    EXPECT_EQ(got.stops[i].alpha, want.stops[i].alpha);
  }
}

TEST(CssGradient, GivesTheMapOfTheStopsItStandsFor) {
  // Positions in stops run from 0 to 255 unless they carry a percent sign. With red at 10% and
  // white at 70%, the ends are 25.5 and 178.5; the 153 between them makes three steps of 51, so
  // green falls at 76.5 and blue at 127.5. Raising comes before spreading: in red 50%, green, blue
  // 20%, blue first rises to 127.5, which leaves green no room but 127.5 as well.
  const struct {
    // A bare percentage between two colours is a hint and stays a hint in stops: 25% becomes
    // 63.75. A hint at or before the earlier stop, or at or past the later one, turns into an
    // extra stop instead, so black 50%, 25%, white gives three stops, with black and white both at
    // 127.5.
    const char* css;
    const char* stops;  // as --stops takes it
    // A case that leaves this out expects sRGB, the space both maps are given before parsing.
    ToneSpace space = ToneSpace::Srgb;
  } cases[] = {
      {"linear-gradient(#201040, #ffe0a0)", "0:#201040,255:#ffe0a0"},
      {"linear-gradient(in oklab, #201040, #b03060 37.5%, #ffe0a0)",
       "0:#201040,37.5%:#b03060,255:#ffe0a0", ToneSpace::Oklab},
      // Left out: the ends at 0% and 100%, the rest spread evenly.
      {"linear-gradient(red, green, blue, white)", "0:red,85:green,170:blue,255:white"},
      {"linear-gradient(red 10%, green, blue, white 70%, black)",
       "25.5:red,76.5:green,127.5:blue,178.5:white,255:black"},
      {"linear-gradient(#000, #111, #222, #333, #444, #555, #666, #777)",
       "0:#000,36.428571:#111,72.857143:#222,109.285714:#333,145.714286:#444,182.142857:#555,"
       "218.571429:#666,255:#777"},
      // Below an earlier one: raised to it, before the spreading.
      {"linear-gradient(red 40%, green 20%, blue)", "102:red,102:green,255:blue"},
      {"linear-gradient(red 50%, green, blue 20%, white)",
       "127.5:red,127.5:green,127.5:blue,255:white"},
      // Two positions: the colour at each.
      {"linear-gradient(#000, #b03060 20% 40%, #fff)", "0:#000,51:#b03060,102:#b03060,255:#fff"},
      {"linear-gradient(0% 10% black, white)", "0:black,25.5:black,255:white"},
      {"linear-gradient(red 0, blue)", "0:red,255:blue"},
      // Hints: between, and at or past a stop, the hard edge CSS draws.
      {"linear-gradient(black, 25%, white)", "0:black,63.75,255:white"},
      {"linear-gradient(black, 12.5%, gray, 90%, white)",
       "0:black,31.875,127.5:gray,229.5,255:white"},
      {"linear-gradient(black 50%, 25%, white)", "127.5:black,127.5:white,255:white"},
      {"linear-gradient(black, 100%, white)", "0:black,255:black,255:white"},
      {"linear-gradient(black 50%, 50%, white 50%)", "127.5:black,127.5:white"},
      // Directions and angles are taken and ignored; spaces and their names.
      {"linear-gradient(to right, red, blue)", "0:red,255:blue"},
      {"linear-gradient(to top left, red, blue)", "0:red,255:blue"},
      {"linear-gradient(90deg, red, blue)", "0:red,255:blue"},
      {"linear-gradient(-0.25turn in srgb-linear, red, blue)", "0:red,255:blue", ToneSpace::Linear},
      {"linear-gradient(in linear 1.5rad, red, blue)", "0:red,255:blue", ToneSpace::Linear},
      {"linear-gradient(in oklch shorter hue to bottom, red, blue)", "0:red,255:blue",
       ToneSpace::Oklch},
      {"linear-gradient(in srgb, red, blue)", "0:red,255:blue"},
      {"  LINEAR-GRADIENT( To Right ,RED,  Blue 100% )  ", "0:red,255:blue"},
      // Colours with alpha, mixed premultiplied by the filter as CSS mixes them.
      {"linear-gradient(rgba(0, 0, 0, 0.5), rgb(0 0 255 / 25%) 40%, 60%, transparent)",
       "0:rgba(0, 0, 0, 0.5),40%:rgb(0 0 255 / 25%),60%,255:transparent"},
      {"linear-gradient(#00000080, 100%, #fff)", "0:#00000080,255:#00000080,255:#fff"},
      // Colours with commas and spaces of their own.
      {"linear-gradient(rgb(176, 48, 96) 0%, 60% hsl(270 50% 40%), rgb(1 2 3))",
       "0:rgb(176, 48, 96),153:hsl(270 50% 40%),255:rgb(1, 2, 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    ToneMap want, got;
    // A gradient that names no space keeps the map's own, so both maps have to start from the same
    // one for such cases to compare equal.
    want.space = got.space = ToneSpace::Srgb;
    std::string error;
    ASSERT_TRUE(ParseToneStops(c.stops, want, error)) << error;
    // The stops text has no way to name a space, so the expected one is put in by hand, after the
    // parse.
    want.space = c.space;
    // Set before the parse and checked after it: reading a map must not touch the strength.
    got.strength = 99;
    ASSERT_TRUE(ParseMap(c.css, got, error)) << error;
    ExpectSameMap(got, want);
    EXPECT_EQ(got.strength, 99);
    EXPECT_EQ(ToneMapProblem(got), nullptr);
  }
}

// ParseCssGradient reports the space through its own argument and leaves map.space as it was;
// putting a named space into the map is left to the caller, as ParseMap does in the test above.
TEST(CssGradient, NamesTheSpaceOnlyWhenGivenAndLeavesTheMapsOwnOtherwise) {
  ToneMap map;
  map.space = ToneSpace::Oklch;
  // Starts with a value so that nullopt afterwards shows the parser cleared it, not merely that it
  // was left unset.
  std::optional<ToneSpace> space = ToneSpace::Linear;
  std::string error;
  ASSERT_TRUE(ParseCssGradient("linear-gradient(red, blue)", map, space, error)) << error;
  EXPECT_EQ(space, std::nullopt);
  EXPECT_EQ(map.space, ToneSpace::Oklch);
  ASSERT_TRUE(ParseCssGradient("linear-gradient(in oklab, red, blue)", map, space, error));
  EXPECT_EQ(space, ToneSpace::Oklab);
  EXPECT_EQ(map.space, ToneSpace::Oklch);
  // With no hue method, oklch takes the shorter way round. The same map serves all the texts, so
  // each method has to replace the one set before it.
  for (const auto& [method, hue] : {std::pair{"", ToneHue::Shorter},
                                    {" shorter hue", ToneHue::Shorter},
                                    {" longer hue", ToneHue::Longer},
                                    {" increasing hue", ToneHue::Increasing},
                                    {" decreasing hue", ToneHue::Decreasing}}) {
    ASSERT_TRUE(ParseCssGradient(std::string("linear-gradient(in oklch") + method + ", red, blue)",
                                 map, space, error))
        << error;
    EXPECT_EQ(map.hue, hue) << method;
  }
  // Plain stops name no space, so ParseMap keeps Oklch here, whereas a preset written in plain
  // stops resets it to sRGB.
  ASSERT_TRUE(ParseMap("0:red,255:blue", map, error));  // the old form still
  EXPECT_EQ(map.space, ToneSpace::Oklch);
  // Recognising is wider than parsing: a radial gradient counts as CSS here, in any letter case
  // and after a space, though the next test shows it refused by name. Parentheses alone are not
  // enough, as the rgb() stops show.
  EXPECT_TRUE(LooksLikeCssGradient(" Radial-Gradient(red, blue)"));
  EXPECT_FALSE(LooksLikeCssGradient("0:rgb(1,2,3),255:blue"));
  EXPECT_FALSE(LooksLikeCssGradient("red"));
}

TEST(CssGradient, BrokenOnesSayWhatIsWrongAndLeaveTheMapAlone) {
  const struct {
    const char* css;
    // Only the beginning of the message, compared with starts_with, so the wording after it can
    // change without breaking the case.
    const char* says;
  } cases[] = {
      {"linear-gradient(red, blue", "linear-gradient( is not closed: a ')' is missing"},
      {"linear-gradient(red, blue) x",
       "text after the closing parenthesis of linear-gradient(): ' x'"},
      {"linear-gradient(red), blue)",
       "text after the closing parenthesis of linear-gradient(): ', blue)'"},
      {"radial-gradient(red, blue)", "radial-gradient() is not taken"},
      {"repeating-linear-gradient(red, blue)", "repeating-linear-gradient() is not taken"},
      {"linear-gradient()", "linear-gradient() gives no colours"},
      {"linear-gradient(to right)", "a gradient needs at least two colour stops"},
      {"linear-gradient(red)", "a gradient needs at least two colour stops"},
      {"linear-gradient(red,, blue)", "an empty argument"},
      {"linear-gradient(red, blue,)", "an empty argument"},
      {"linear-gradient(red 120%, blue)", "the position 120% is outside the map"},
      {"linear-gradient(red -10%, blue)", "the position -10% is outside the map"},
      {"linear-gradient(red 10px, blue)", "the position '10px' is not a percentage"},
      {"linear-gradient(red 10% 20% 30%, blue)", "'red 10% 20% 30%' has more than two positions"},
      {"linear-gradient(10% red 20%, blue)", "'10% red 20%' has positions on both sides"},
      {"linear-gradient(red blue, green)", "'red blue' has two colours"},
      {"linear-gradient(50%, red, blue)", "the colour hint 50% comes before the first colour"},
      {"linear-gradient(red, blue, 50%)", "the colour hint 50% comes after the last colour"},
      {"linear-gradient(red, 20%, 30%, blue)", "the colour hint 30% follows another hint"},
      {"linear-gradient(in hsl, red, blue)", "the colour space 'hsl' is not one a map mixes in"},
      {"linear-gradient(in, red, blue)", "'in' names no colour space"},
      {"linear-gradient(in oklab in oklch, red, blue)", "'in oklab in oklch' names the colour"},
      {"linear-gradient(in oklch widest hue, red, blue)",
       "'widest' in 'in oklch widest hue' is not"},
      {"linear-gradient(in oklab longer hue, red, blue)", "a hue method goes with oklch only"},
      {"linear-gradient(to middle, red, blue)", "'to middle' is not a direction"},
      {"linear-gradient(to left right, red, blue)", "'to left right' is not a direction"},
      {"linear-gradient(90deg 45deg, red, blue)", "'90deg 45deg' gives the direction twice"},
      {"linear-gradient(90deg sideways, red, blue)", "'sideways' in '90deg sideways' is not"},
      {"linear-gradient(reddish, blue)", "'reddish' is not a colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    // The map starts with two known stops, so a parse that fails halfway, as at the second hint of
    // red, 20%, 30%, blue, would show if it had already written anything.
    ToneMap map = TwoToneMap({1, 2, 3}, {4, 5, 6});
    const ToneMap before = map;
    std::string error;
    EXPECT_FALSE(ParseMap(c.css, map, error));
    EXPECT_TRUE(error.starts_with(c.says)) << error;
    ExpectSameMap(map, before);
  }
  // Left unclosed so that each use can add its own ending. The count starts at 1 because red is
  // the first stop: with the blues that makes exactly kMaxToneStops, which is accepted, and one
  // more colour is refused.
  std::string many = "linear-gradient(red";
  for (int i = 1; i < kMaxToneStops; ++i) many += ", blue";
  ToneMap map;
  std::string error;
  EXPECT_TRUE(ParseMap(many + ")", map, error)) << error;
  EXPECT_EQ(map.count, kMaxToneStops);
  EXPECT_FALSE(ParseMap(many + ", red)", map, error));
  EXPECT_EQ(error, "more than 256 stops");
  // A hint's hard edge counts too.
  EXPECT_FALSE(ParseMap(many + ", 100%, red)", map, error));
  EXPECT_EQ(error, "more than 256 stops");
}

TEST(Presets, EachIsAMapUnderANameOfItsOwn) {
  ASSERT_GE(Presets().size(), 12u);
  std::set<std::string_view> names;
  for (const Preset& p : Presets()) {
    SCOPED_TRACE(std::string(p.name));
    // insert gives false in second when the name is already there, which is how a duplicate shows.
    EXPECT_TRUE(names.insert(p.name).second);
    // The cast matters because islower is undefined for a negative char.
    for (const char c : p.name)
      EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || c == '-');
    EXPECT_FALSE(p.about.empty());
    ToneMap fromText, fromName;
    fromName.strength = 40;
    std::string error;
    // The two routes must agree on the space too. Plain stops leave fromText in the space a new
    // ToneMap has while ApplyPreset sets sRGB, so this also relies on sRGB being the default.
    ASSERT_TRUE(ParseMap(p.map, fromText, error)) << error;
    EXPECT_EQ(ToneMapProblem(fromText), nullptr);
    ASSERT_TRUE(ApplyPreset(p.name, fromName, error)) << error;
    ExpectSameMap(fromName, fromText);
    EXPECT_EQ(fromName.strength, 40);
    // Compares addresses, so FindPreset has to return the entry in the table itself and the loop
    // has to take p by reference; a copy would fail.
    EXPECT_EQ(FindPreset(p.name), &p);
  }
  // A preset in plain stops mixes in sRGB whatever the map mixed in before.
  ToneMap map;
  // Oklch differs from both results below, so each preset has to set the space itself: sepia falls
  // back to sRGB, and sunset brings Oklab. SEPIA in capitals shows that letter case does not
  // matter.
  map.space = ToneSpace::Oklch;
  std::string error;
  ASSERT_TRUE(ApplyPreset("SEPIA", map, error)) << error;
  EXPECT_EQ(map.space, ToneSpace::Srgb);
  ASSERT_TRUE(ApplyPreset("sunset", map, error)) << error;
  EXPECT_EQ(map.space, ToneSpace::Oklab);

  // Holds sunset by now; a name that is not found must leave it whole. A near miss such as sepa,
  // one letter short, gets a suggestion, while velvet resembles no preset and is sent to the list.
  const ToneMap before = map;
  EXPECT_FALSE(ApplyPreset("sepa", map, error));
  EXPECT_EQ(error, "no preset 'sepa'; did you mean sepia?");
  EXPECT_FALSE(ApplyPreset("velvet", map, error));
  EXPECT_EQ(error, "no preset 'velvet'; --list-presets lists them");
  ExpectSameMap(map, before);
  EXPECT_EQ(FindPreset(""), nullptr);

  const std::string json = PresetsJson();
  EXPECT_TRUE(
      json.starts_with("[{\"name\": \"sepia\", \"map\": \"0:#1e1209,128:#8a6542,255:#f6ead2\", "
                       "\"about\": \"warm brown toning of an old print\"}, {\"name\": "
                       "\"cyanotype\""))
      << json;
  EXPECT_TRUE(json.ends_with("\"}]"));
  std::size_t objects = 0;
  // Each preset is one flat object, so opening braces count them, as long as no preset's text
  // holds a brace. Searching from at + 1 steps past the brace just found; without it the loop
  // would not end.
  for (std::size_t at = json.find('{'); at != std::string::npos; at = json.find('{', at + 1))
    ++objects;
  EXPECT_EQ(objects, Presets().size());
}

#ifdef MONOCOLOR_DOCS
// docs/command.md's table of presets is the table's, row for row.
TEST(Presets, TheDocsShowEachWithItsMap) {
  std::ifstream in(std::string(MONOCOLOR_DOCS) + "/command.md");
  const std::string docs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as empty text, so a wrong path stops the test here.
  ASSERT_FALSE(docs.empty());
  std::size_t at = docs.find("| preset | map |");
  ASSERT_NE(at, std::string::npos);
  // The rows have to stand in the table's order, since each search starts after the last row
  // found. A missing row leaves at where it was, so one gap does not make the rows after it fail.
  for (const Preset& p : Presets()) {
    // The leading newline ties the match to the start of a line. For sepia the row reads | `sepia`
    // | `0:#1e1209,128:#8a6542,255:#f6ead2`: warm brown toning of an old print |, so a change to a
    // map or its description has to be made in the docs as well.
    const std::string row = "\n| `" + std::string(p.name) + "` | `" + std::string(p.map) +
                            "`: " + std::string(p.about) + " |";
    const std::size_t found = docs.find(row, at);
    EXPECT_NE(found, std::string::npos) << row;
    if (found != std::string::npos) at = found + 1;
  }
}
#endif

}  // namespace
}  // namespace monocolor
