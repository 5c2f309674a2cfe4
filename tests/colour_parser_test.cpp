// Colours as people type them, parsed in process: every form the help names,
// the newer CSS ones, names in any case, and each refusal in its words.
#include <gtest/gtest.h>
#include <monocolor/user_values.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace monocolor {
namespace {

// The hsl rows are worked out by hand. At 50% saturation and 40% lightness the channels run from
// 20% to 60%, and hue 270 puts red midway at 40%, giving 102, 51, 153. Hues -90 and 630 are one
// whole turn away from 270, so they give the same colour.
TEST(ParseColour, TakesEveryForm) {
  // Percentages go to the nearest level: 87.8% is 223.89, so 224, and 50% is 127.5, so 128.
  const struct {
    const char* text;
    COLORREF want;
  } cases[] = {
      {"#FFE0A0", MakeColor(255, 224, 160)},
      {"#ffe0a0", MakeColor(255, 224, 160)},
      {"#639", MakeColor(0x66, 0x33, 0x99)},  // each digit doubled
      {"#F0a", MakeColor(0xFF, 0x00, 0xAA)},
      {"FFE0A0", MakeColor(255, 224, 160)},
      {"ffe0a0", MakeColor(255, 224, 160)},
      {"  #663399 ", MakeColor(0x66, 0x33, 0x99)},
      {"255,224,160", MakeColor(255, 224, 160)},
      {" 255 , 224 ,160 ", MakeColor(255, 224, 160)},
      {"0,0,0", MakeColor(0, 0, 0)},
      {"rgb(255, 224, 160)", MakeColor(255, 224, 160)},
      {"RGB(255,224,160)", MakeColor(255, 224, 160)},
      {"rgb(102,51,153)", MakeColor(102, 51, 153)},
      {"rgb(255 224 160)", MakeColor(255, 224, 160)},
      {"rgb( 100%  87.8%  62.75% )", MakeColor(255, 224, 160)},  // rounded as CSS does
      {"rgb(40% 20% 60%)", MakeColor(102, 51, 153)},
      {"rgb(50% 50% 50%)", MakeColor(128, 128, 128)},
      {"rgb(0% 0% 100%)", MakeColor(0, 0, 255)},
      {"hsl(270 50% 40%)", MakeColor(102, 51, 153)},
      {"hsl(270deg, 50%, 40%)", MakeColor(102, 51, 153)},
      {"HSL(270DEG 50% 40%)", MakeColor(102, 51, 153)},
      {"hsl(-90 50% 40%)", MakeColor(102, 51, 153)},  // hues turn round
      {"hsl(630 50% 40%)", MakeColor(102, 51, 153)},
      {"hsl(0 100% 50%)", MakeColor(255, 0, 0)},
      {"hsl(120 100% 25%)", MakeColor(0, 128, 0)},
      {"hsl(0 0% 100%)", MakeColor(255, 255, 255)},
      {"hsl(200 150% 50%)", MakeColor(0, 170, 255)},  // saturation held to 100%
      {"rebeccapurple", MakeColor(0x66, 0x33, 0x99)},
      {"RebeccaPurple", MakeColor(0x66, 0x33, 0x99)},
      {"NAVY", MakeColor(0, 0, 128)},
      {"aliceblue", MakeColor(0xF0, 0xF8, 0xFF)},  // the first name and the last
      {"yellowgreen", MakeColor(0x9A, 0xCD, 0x32)},
      {"grey", MakeColor(128, 128, 128)},
      {"gray", MakeColor(128, 128, 128)},
      {" red ", MakeColor(255, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row wants 1, 2, 3, so a parse that returns true without writing the colour is caught,
    // even for "0,0,0".
    Rgb colour = {1, 2, 3};
    // Success must clear the message, so it starts with text in it.
    std::string error = "stale";
    ASSERT_TRUE(ParseColour(c.text, colour, error)) << error;
    EXPECT_EQ(ColorRefOf(colour), c.want) << std::hex << HexOf(colour);
    EXPECT_EQ(error, "");
    // The overload without a message must accept the same text and give the same colour.
    Rgb again;
    EXPECT_TRUE(ParseColour(c.text, again));
    EXPECT_EQ(ColorRefOf(again), c.want);
  }
}

// There are two kinds of refusal. Where the form is recognised but a number is out of range, the
// message names that number as typed; otherwise it quotes the whole text. A minus counts as a
// number inside rgb(), but "-1,2,3" is no known form at all.
TEST(ParseColour, RefusalsSayWhy) {
  // Begins with a space because each row puts the quoted text in front of it.
  const std::string use =
      " is not a colour; use #RGB, #RRGGBB, RRGGBB, R,G,B, rgb(R, G, B) or a CSS colour name";
  // Two rows cover numbers too big to hold: twenty nines exceed 64 bits but are still reported as
  // above 255, while 1e400 exceeds a double and is refused as no colour. In the name rows, "NVAY"
  // is one swap from navy, and "gren" is one edit from both green and grey, so no name is offered.
  const struct {
    const char* text;
    std::string says;
  } cases[] = {
      {"256,0,0", "256 is above 255"},
      {"0, 0, 99999999999999999999", "99999999999999999999 is above 255"},
      {"rgb(0, 300, 0)", "300 is above 255"},
      {"rgb(0 101% 0)", "101% is above 100%"},
      {"rgb(-1 0 0)", "-1 is below 0"},
      {"rgb(0 0 -5%)", "-5% is below 0"},
      {"1,2", "'1,2'" + use},
      {"1,2,3,4", "'1,2,3,4'" + use},
      {"1,,3", "'1,,3'" + use},
      {"-1,2,3", "'-1,2,3'" + use},
      {"reddish", "'reddish'" + use},
      {"Reddish", "'Reddish'" + use},  // as typed
      // A name that is close to one gets it; one as close to two gets neither.
      {"navyy", "'navyy' is not a colour; did you mean navy?"},
      {"NVAY", "'NVAY' is not a colour; did you mean navy?"},
      {"rebecapurple", "'rebecapurple' is not a colour; did you mean rebeccapurple?"},
      {"gren", "'gren'" + use},  // green or grey
      {"#GGGGGG", "'#GGGGGG'" + use},
      {"#12345", "'#12345'" + use},
      {"FFE0A", "'FFE0A'" + use},
      {"#", "'#'" + use},
      {"", "''" + use},
      {"hsl(30 100%)", "'hsl(30 100%)'" + use},
      {"hsl(30 100 50)", "'hsl(30 100 50)'" + use},  // saturation and lightness in percent
      {"rgb(1, 2 3)", "'rgb(1, 2 3)'" + use},
      {"rgb(1 2 3", "'rgb(1 2 3'" + use},
      {"rgb(a b c)", "'rgb(a b c)'" + use},
      {"rgb(1e400 0 0)", "'rgb(1e400 0 0)'" + use},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Rgb colour;
    std::string error;
    EXPECT_FALSE(ParseColour(c.text, colour, error));
    EXPECT_EQ(error, c.says);
    // Without a message to fill, the answer must still be no.
    EXPECT_FALSE(ParseColour(c.text, colour));
  }
}

// Alpha goes to the nearest of 255 steps: 0.5 is 127.5, so 128; 25% is 63.75, so 64; 0.2 is
// exactly 51. In the short hex form the fourth digit is doubled like the others, so 8 becomes
// 0x88. A colour typed without alpha comes back as 255.
TEST(ParseColour, AlphaInEachFormAndRefusedWhereNoneIsTaken) {
  const struct {
    const char* text;
    Rgb colour;
    std::uint8_t alpha;
  } cases[] = {
      {"#FF000080", {255, 0, 0}, 128},
      {"#f008", {255, 0, 0}, 0x88},
      {"rgb(255 224 160 / 0.5)", {255, 224, 160}, 128},
      {"rgb(255 224 160 / 25%)", {255, 224, 160}, 64},
      {"rgba(255, 224, 160, 0)", {255, 224, 160}, 0},
      {"RGBA(0, 0, 255, 1)", {0, 0, 255}, 255},
      {"hsl(0 100% 50% / 0.2)", {255, 0, 0}, 51},
      {"transparent", {0, 0, 0}, 0},
      {"#FFE0A0", {255, 224, 160}, 255},
      {"rgb(1 2 3)", {1, 2, 3}, 255},
  };
  for (const auto& c : cases) {
    Rgb colour;
    // Starts at 7, which no row wants, so an opaque colour has to write its 255 rather than leave
    // alpha untouched.
    std::uint8_t alpha = 7;
    std::string error;
    ASSERT_TRUE(ParseColour(c.text, colour, alpha, error)) << c.text << ": " << error;
    EXPECT_EQ(colour, c.colour) << c.text;
    EXPECT_EQ(alpha, c.alpha) << c.text;
  }
  // An alpha out of range is refused, not held to the nearest end as hsl saturation is.
  const std::pair<const char*, const char*> refused[] = {
      {"rgb(1 2 3 / 2)", "the alpha 2 is not from 0 to 1"},
      {"rgb(1 2 3 / 101%)", "the alpha 101% is not from 0 to 100%"},
      {"rgb(1 2 3 / x)", "'rgb(1 2 3 / x)' has no alpha after its /"},
  };
  for (const auto& [text, says] : refused) {
    Rgb colour;
    std::uint8_t alpha;
    std::string error;
    EXPECT_FALSE(ParseColour(text, colour, alpha, error)) << text;
    EXPECT_EQ(error, says);
  }
  // Where a colour is one colour alone, an alpha is refused in words.
  Rgb colour;
  std::string error;
  // This overload has nowhere to return an alpha, so it refuses one rather than dropping it
  // unseen.
  EXPECT_FALSE(ParseColour("#FF000080", colour, error));
  EXPECT_EQ(error,
            "'#FF000080' is not a colour here: it has an alpha, which only the colour stops of a "
            "map take");
  // An alpha of 100% changes nothing about the colour, so it passes even here.
  EXPECT_TRUE(ParseColour("rgb(1 2 3 / 100%)", colour, error)) << error;

  ToneMap map;
  // Stops are where an alpha is kept, whether it comes from a name, a slash or, when none is
  // typed, the opaque default.
  ASSERT_TRUE(ParseToneStops("0:transparent, 128:rgb(200 60 90 / 50%), 255:#ffe0a0", map, error))
      << error;
  EXPECT_EQ(map.count, 3);
  EXPECT_EQ(map.stops[0].alpha, 0);
  EXPECT_EQ(map.stops[1].alpha, 128);
  EXPECT_EQ(map.stops[1].colour, (Rgb{200, 60, 90}));
  EXPECT_EQ(map.stops[2].alpha, 255);
}

// The answer is empty when the typed text already is a name in any case, when nothing is close, or
// when the text is empty. "--strop" is one edit from --strip and two from --stops, so the closer
// one wins without a tie.
TEST(NearestName, CloseOnlyAndNeverAmbiguous) {
  const std::string_view names[] = {"--bright", "--dark",  "--mid",
                                    "--stops",  "--strip", "--in-place"};
  const struct {
    std::string_view typed, want;
  } cases[] = {
      {"--brigth", "--bright"},  // a swap is one edit
      {"--BRIGHT", ""},          // it is the name
      {"--birght", "--bright"}, {"--in-plac", "--in-place"},
      {"--drak", "--dark"},     {"--md", "--mid"},
      {"--stirp", "--strip"},   {"--strop", "--strip"},
      {"--colour", ""},         {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(NearestName(c.typed, names), c.want);
  }
}

// The hosts (GIMP, GEGL, frei0r) take --stops through this parser too: a
// refused map leaves the one given as it was, and strength its own.
TEST(ToneStopsParser, TakesTheCommandsMapsAndLeavesTheMapAloneOnAnError) {
  ToneMap map;
  // The text of a map says nothing of strength, so the 77 has to survive the parse.
  map.strength = 77;
  std::string error;
  // The commas inside rgb(...) must not end a stop, and spaces after the separating commas are
  // skipped.
  ASSERT_TRUE(ParseToneStops("0:#201040, 96:rgb(176, 48, 96),255:#ffe0a0", map, error)) << error;
  ASSERT_EQ(map.count, 3);
  EXPECT_EQ(map.stops[1].position, 96);
  EXPECT_EQ(map.stops[1].colour, (Rgb{176, 48, 96}));
  EXPECT_EQ(map.stops[2].colour, RgbFromHex(0xFFE0A0));
  EXPECT_EQ(map.strength, 77);

  // Copied after the good parse. The same map then goes through every refused text, so a stop
  // written before an error was found would show.
  const ToneMap before = map;
  // An open bracket hides the commas after it, so "0:rgb(1, 2" is refused as a whole map. In
  // "0:reddish" the position is good, and only the colour is quoted.
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"10:red,5:blue", "the positions must not go down (10 then 5)"},
      {"0:red,256:blue", "'256:blue' is not POSITION:COLOUR with a position from 0 to 255"},
      {"0:rgb(1, 2", "'0:rgb(1, 2' is not a map"},
      {"red", "'red' is not POSITION:COLOUR with a position from 0 to 255"},
      {"0:reddish", "'reddish' is not a colour; use "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(ParseToneStops(c.text, map, error));
    // Only the start is compared, because some messages go on with advice.
    EXPECT_TRUE(error.starts_with(c.says)) << error;
    EXPECT_EQ(map.count, before.count);
    EXPECT_EQ(map.stops[1].colour, before.stops[1].colour);
  }
  // No text is an error of its own, not a map without stops.
  EXPECT_FALSE(ParseToneStops("", map, error));
  EXPECT_EQ(error, "no stop given");
}

// Positions in millionths of a level: whole levels, fractions and percent
// exactly, and bare positions between stops as colour hints.
TEST(ToneStopsParser, PositionsTakeFractionsPercentAndColourHints) {
  // A hint is stored on the stop before it, and 0 there means none. Percent is of 255 levels:
  // 37.5% is 95.625, stored as 95,625,000, and 12.5% is 31.875.
  const struct {
    const char* text;
    std::vector<std::pair<std::int64_t, std::int64_t>> stops;  // position, hint
  } cases[] = {
      {"0:red,255:blue", {{0, 0}, {255'000'000, 0}}},
      {"0:#201040,60,255:#ffe0a0", {{0, 60'000'000}, {255'000'000, 0}}},
      {"0%:red,37.5%:white,100%:blue", {{0, 0}, {95'625'000, 0}, {255'000'000, 0}}},
      {"95.625:red, 100%:blue", {{95'625'000, 0}, {255'000'000, 0}}},
      {"0:red, 12.5% ,255:blue", {{0, 31'875'000}, {255'000'000, 0}}},
      {"10:red,10.000001,20:rgb(1, 2, 3),20.999999,21:blue",
       {{10'000'000, 10'000'001}, {20'000'000, 20'999'999}, {21'000'000, 0}}},
      {"0:red,33.33333%:blue", {{0, 0}, {84'999'992, 0}}},  // 84.9999915, to the nearest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ToneMap map;
    std::string error;
    ASSERT_TRUE(ParseToneStops(c.text, map, error)) << error;
    ASSERT_EQ(map.count, static_cast<int>(c.stops.size()));
    for (int i = 0; i < map.count; ++i) {
      // PositionOf gives the whole position in millionths, so a lost fraction shows here.
      EXPECT_EQ(PositionOf(map.stops[i]), c.stops[i].first) << i;
      EXPECT_EQ(map.stops[i].hint, c.stops[i].second) << i;
    }
    // Whatever the parser accepts must also pass the map's own check, which returns null when it
    // finds nothing wrong.
    EXPECT_EQ(ToneMapProblem(map), nullptr);
  }
  // Positions typed in percent are reported in levels, so 37.5% then 33% reads as 95.625 then
  // 84.15. A hint may not equal the stop after it, and between two stops at the same position no
  // hint fits. Seven decimals are refused, being finer than a millionth of a level.
  const struct {
    const char* text;
    const char* says;
  } errors[] = {
      {"0%:red,37.5%:white,33%:blue", "the positions must not go down (95.625 then 84.15)"},
      {"60,0:red,255:blue",
       "the colour hint 60 comes before the first stop; a hint goes between two stops"},
      {"0:red,255:blue,60",
       "the colour hint 60 comes after the last stop; a hint goes between two stops"},
      {"0:red,60,70,255:blue",
       "two colour hints in a row (60 then 70); a hint goes between two stops"},
      {"0:red,100:green,90,255:blue", "the colour hint 90 is not between its stops (100 and 255)"},
      {"0:red,100,100:blue", "the colour hint 100 is not between its stops (0 and 100)"},
      {"0:red,5:green,0.5,5:blue", "the colour hint 0.5 is not between its stops (5 and 5)"},
      {"0:red,300,255:blue", "the colour hint '300' is not a position from 0 to 255"},
      {"0:red,255.5:blue", "'255.5:blue' is not POSITION:COLOUR"},
      {"0:red,101%:blue", "'101%:blue' is not POSITION:COLOUR"},
      {"0:red,1.0000001:blue", "'1.0000001:blue' is not POSITION:COLOUR"},
      {"0:red,1.:blue", "'1.:blue' is not POSITION:COLOUR"},
      {"-1:red", "'-1:red' is not POSITION:COLOUR"},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.text);
    ToneMap map;
    std::string error;
    EXPECT_FALSE(ParseToneStops(c.text, map, error));
    EXPECT_TRUE(error.starts_with(c.says)) << error;
  }
  // Up to 256 stops.
  std::string most;
  // Gives positions 0 to 255 once each, in rising order.
  for (int i = 0; i < kMaxToneStops; ++i) most += std::to_string(i % 256) + ":red,";
  // Drops the last comma, which would otherwise leave an empty entry at the end.
  most.pop_back();
  ToneMap map;
  std::string error;
  EXPECT_TRUE(ParseToneStops(most, map, error)) << error;
  EXPECT_EQ(map.count, kMaxToneStops);
  // The extra stop repeats position 255, which does not go down, so the count is the reason it is
  // refused.
  EXPECT_FALSE(ParseToneStops(most + ",255:blue", map, error));
  EXPECT_EQ(error, "more than 256 stops");
}

TEST(ToneStopsParser, SpacesAreTheirNames) {
  EXPECT_EQ(ParseToneSpace("srgb"), ToneSpace::Srgb);
  EXPECT_EQ(ParseToneSpace("linear"), ToneSpace::Linear);
  EXPECT_EQ(ParseToneSpace("oklab"), ToneSpace::Oklab);
  EXPECT_EQ(ParseToneSpace("oklch"), ToneSpace::Oklch);
  // Unlike colour names, these are matched exactly: capitals and a trailing space are refused.
  for (const char* bad : {"", "OKLAB", "lab", "srgb "})
    EXPECT_EQ(ParseToneSpace(bad), std::nullopt);
}

// The result is on a scale of 0 to 255, to the nearest step: 50 gives 127.5, so 128, and 0.5 gives
// 1.275, so 1. The percent sign may be left out.
TEST(ToneStopsParser, StrengthIsAPercentageFrom0To100) {
  EXPECT_EQ(ParseStrength("100"), 255);
  EXPECT_EQ(ParseStrength("50"), 128);
  EXPECT_EQ(ParseStrength("0.5"), 1);
  EXPECT_EQ(ParseStrength("50%"), 128);
  EXPECT_EQ(ParseStrength("100%"), 255);
  // No spaces are trimmed, a digit must come before the point, and "nan" is refused although
  // common number parsers read it.
  for (const char* bad : {"", "-1", "101", " 5", "5%%", "%", "101%", "abc", ".5", "nan"})
    EXPECT_EQ(ParseStrength(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace monocolor
