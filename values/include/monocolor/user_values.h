// Values as users write them on command lines: colours and precisions.
#pragma once

#include <monocolor/rgb.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_pass.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace monocolor {

// The colour forms people type, for help texts and messages.
inline constexpr char kColourForms[] =
    "#RGB, #RRGGBB, RRGGBB, R,G,B, rgb(R, G, B) or a CSS colour name";
// The newer CSS forms, also taken.
inline constexpr char kCssColourForms[] = "rgb(R G B), rgb(R% G% B%), hsl(H S% L%)";

// A colour in one of kColourForms or kCssColourForms: hex digits, or decimal
// channels from 0 to 255 (spaces allowed around them), or percentages, or hue,
// saturation and lightness, or one of the 148 CSS colour names; case does
// not matter. False with the reason in error ("300 is above 255").
// An alpha refused ("only the colour stops of a map take an alpha").
bool ParseColour(std::string_view text, Rgb& colour, std::string& error);
bool ParseColour(std::string_view text, Rgb& colour);

// A colour with its alpha (255 opaque): any of those forms, or #RGBA,
// #RRGGBBAA, rgb(R G B / A), rgba(R, G, B, A), hsl(H S% L% / A) with A from 0
// to 1 or a percentage, or transparent (black of no alpha).
bool ParseColour(std::string_view text, Rgb& colour, std::uint8_t& alpha, std::string& error);

// The one of names nearest to typed, for a "did you mean": within two
// edits (one for names of four letters or fewer), a swap of neighbours
// counting as one, case ignored; empty when none is that close, when two
// are equally close, or when typed is one of them.
std::string_view NearestName(std::string_view typed, std::span<const std::string_view> names);

// A position as --stops and --mid-point take it, in millionths of a level
// (kPositionUnit): N from 0 to 255, or P% of 255 (33% is 84.15), each with
// up to six decimals; a percentage is rounded to the nearest millionth.
std::optional<std::int64_t> ParseTonePosition(std::string_view text);

// A position in millionths of a level as a user writes it: 96, 95.625.
std::string PositionText(std::int64_t position);

// A map of colour stops as --stops takes it: POSITION:COLOUR,... with
// positions as ParseTonePosition takes them, in order, commas inside
// rgb(...) belonging to the colour. A bare POSITION between two stops is a
// colour hint, as in CSS: where the colour half way between them sits. A
// colour may have an alpha (ParseColour's forms with one). Sets
// map's stops and count, leaving its strength and space; false with the
// reason in error ("the positions must not go down (10 then 5)") and map
// unchanged.
bool ParseToneStops(std::string_view text, ToneMap& map, std::string& error);

// A strength as --strength takes it: a percentage from 0 to 100, with or
// without its %, as StrengthOfPercent turns it into 0 to 255.
std::optional<std::uint8_t> ParseStrength(std::string_view text);

// "srgb", "linear", "oklab" or "oklch", as --interpolate takes them.
std::optional<ToneSpace> ParseToneSpace(std::string_view text);
// The name ParseToneSpace takes for it.
std::string_view ToneSpaceName(ToneSpace space);

// The name --blend takes for it (kToneBlendNames).
std::string_view ToneBlendName(ToneBlend blend);

// A decimal number, a sign and an exponent allowed ("-0.5", "1e-05"), as
// the C locale writes it whatever the locale; none for text that is not one
// or not finite.
std::optional<double> ParseDecimal(std::string_view text);

// A whole number from least to most, in decimal digits only.
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t least,
                                              std::uint64_t most);

// "single", "double" or "extended".
std::optional<Precision> ParsePrecision(std::string_view text);
// The name ParsePrecision takes for it.
std::string_view PrecisionName(Precision precision);

}  // namespace monocolor
