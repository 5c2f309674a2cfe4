// Maps written as CSS gradients, and the named maps designers reach for.
#pragma once

#include <monocolor/presets.h>
#include <monocolor/tone_map.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace monocolor {

// Whether text is written as a CSS gradient function ("linear-gradient(",
// "radial-gradient(", ...) rather than POSITION:COLOUR,...: a name before
// its first parenthesis that ends in "gradient".
bool LooksLikeCssGradient(std::string_view text);

// A CSS linear-gradient(), as CSS Images 4 reads it, into a map's stops:
// colours as ParseColour takes them (alpha too, the stops then mixing
// premultiplied as CSS mixes them), each with no position, one or two
// percentages (a colour at each); a bare percentage between two stops is a
// colour hint. Missing positions are filled in as CSS does: the first stop
// at 0%, the last at 100%, the rest spread evenly between the stops with
// positions around them; a position below one before it is raised to it.
// A hint at or beyond one of its stops becomes the hard edge it draws. The
// first argument may give a direction or angle ("to right", "90deg"),
// taken and ignored since a map has none, and "in SPACE": srgb,
// srgb-linear (or linear), oklab or oklch, whose hues go the shorter way
// only. Sets map's stops and count, leaving its strength and space; space
// is the one named, none when none is. False with the reason in error and
// map unchanged.
bool ParseCssGradient(std::string_view text, ToneMap& map, std::optional<ToneSpace>& space,
                      std::string& error);

// A map as --stops takes it: POSITION:COLOUR,... (ParseToneStops) or a CSS
// linear-gradient(), whose "in SPACE" sets map's space; named gets that
// space, none when the text names none.
bool ParseMap(std::string_view text, ToneMap& map, std::optional<ToneSpace>& named,
              std::string& error);
bool ParseMap(std::string_view text, ToneMap& map, std::string& error);

// The problem of an --interpolate (option names it) of given beside a map
// that names its own space: "--interpolate srgb and the map's oklab
// disagree"; empty when they agree or either is not given.
std::string SpacesDisagree(std::string_view option, std::optional<ToneSpace> given,
                           std::optional<ToneSpace> named);

// Every preset, in the order --list-presets shows them.
std::span<const Preset> Presets();

// The preset of that name, null for none; case does not matter.
const Preset* FindPreset(std::string_view name);

// The presets as JSON, for the page and the npm package: [{"name": ...,
// "map": ..., "about": ...}, ...] in the order of Presets().
std::string PresetsJson();

// Sets map's stops, count and space to the preset's (sRGB where it names
// none), leaving its strength; named as ParseMap's. False with the reason
// ("no preset 'sepa'; did you mean sepia?") in error.
bool ApplyPreset(std::string_view name, ToneMap& map, std::optional<ToneSpace>& named,
                 std::string& error);
bool ApplyPreset(std::string_view name, ToneMap& map, std::string& error);

}  // namespace monocolor
