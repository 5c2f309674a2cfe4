/*
 * Turns option texts, indexed like the rows of kOptions, into a PixelChoice, and writes those rows
 * out as JSON. ApplyPixelOptions parses the two colours first, ApplyTone then builds a tone map on
 * them, and colour space and precision come last. Problems travel as returned strings: empty means
 * success, anything else is the message, with options spelled by OptionName. The first problem
 * ends the work, so fields of the choice set before it stay changed.
 */
#include <monocolor/gradients.h>
#include <monocolor/options.h>
#include <monocolor/user_values.h>

#include <cstdio>

namespace monocolor {
namespace {

// Found by name at compile time, so a row can move within kOptions without an edit here. The same
// index serves the given texts and the table.
constexpr std::size_t kBright = OptionIndex("--bright"), kDark = OptionIndex("--dark"),
                      kMid = OptionIndex("--mid"), kMidPoint = OptionIndex("--mid-point"),
                      kStops = OptionIndex("--stops"), kPreset = OptionIndex("--preset"),
                      kInterpolate = OptionIndex("--interpolate"),
                      kBlackPoint = OptionIndex("--black-point"),
                      kWhitePoint = OptionIndex("--white-point"),
                      kStrength = OptionIndex("--strength"),
                      kColourSpace = OptionIndex("--colour-space"),
                      kPrecision = OptionIndex("--precision"), kBlend = OptionIndex("--blend"),
                      kDither = OptionIndex("--dither"), kEqualize = OptionIndex("--equalize");

// The text of a row: as given, else its default.
std::string_view TextOr(const OptionTexts& given, std::size_t index) {
  // A text given as empty stays empty and does not fall back to the default.
  return given[index] ? std::string_view(*given[index]) : kOptions[index].defaultText;
}

// The tone map the rows beyond the two colours ask for, into choice.tone:
// --mid and --mid-point, --stops, the end points, --strength,
// --interpolate, --blend, --dither and --equalize, each as given (empty as
// not); the problem, else empty.
std::string ApplyTone(const OptionTexts& given, OptionNaming naming, PixelChoice& choice) {
  auto name = [&](std::size_t index) { return OptionName(kOptions[index], naming); };
  auto text = [&](std::size_t index) {
    // Unlike TextOr this ignores the table's default, so an option left out reads as empty and
    // counts as not asked for. The views point into given.
    return given[index] ? std::string_view(*given[index]) : std::string_view();
  };
  const std::string_view mid = text(kMid), midPoint = text(kMidPoint), stops = text(kStops),
                         preset = text(kPreset), blackPoint = text(kBlackPoint),
                         whitePoint = text(kWhitePoint), strength = text(kStrength),
                         interpolate = text(kInterpolate), blend = text(kBlend);
  const bool dither = FlagGiven(given, kDither), equalize = FlagGiven(given, kEqualize);
  // With nothing asked for, choice.tone keeps whatever the caller had in it.
  if (mid.empty() && midPoint.empty() && stops.empty() && preset.empty() && blackPoint.empty() &&
      whitePoint.empty() && strength.empty() && interpolate.empty() && blend.empty() && !dither &&
      !equalize)
    return "";
  std::string problem;
  ToneMap map = TwoToneMap(choice.bright, choice.dark);
  std::optional<ToneSpace> named;  // the space the map itself names
  if (!stops.empty() || !preset.empty()) {
    // With both a preset and stops, the preset is the source and the loop below then reports the
    // stops as the conflict.
    const std::size_t source = preset.empty() ? kStops : kPreset;
    // The map brings its own colours, so the others would have no effect. The test is on given
    // because choice.bright and choice.dark are filled by now even when they come from defaults.
    for (const std::size_t other : {kBright, kDark, kMid, kMidPoint, kStops})
      if (other != source && given[other])
        return name(source) + " and " + name(other) + " cannot both be given";
    if (source == kStops ? !ParseMap(stops, map, named, problem)
                         : !ApplyPreset(preset, map, named, problem))
      return name(source) + ": " + problem;
  } else if (!mid.empty()) {
    Rgb colour;
    if (!ParseColour(mid, colour, problem)) return name(kMid) + ": " + problem;
    // Without a mid point the middle colour sits at level 128.
    std::int64_t at = 128 * kPositionUnit;
    if (!midPoint.empty()) {
      const auto position = ParseTonePosition(midPoint);
      if (!position)
        return name(kMidPoint) + ": '" + std::string(midPoint) +
               "' is not a position from 0 to 255 (or 0% to 100%)";
      at = *position;
    }
    // The second stop moves up before its slot is overwritten; the other order would lose the end
    // colour.
    map.stops[2] = map.stops[1];
    // The position is split into a whole level and the millionths left over: 33% is 84.15, so at
    // is 84150000, giving level 84 and fraction 150000.
    map.stops[1] = {static_cast<std::uint8_t>(at / kPositionUnit), colour,
                    static_cast<std::uint32_t>(at % kPositionUnit), 0};
    map.count = 3;
  } else if (!midPoint.empty()) {
    return name(kMidPoint) + " places " + name(kMid) + ", which is not given";
  }
  // The end points move the first and last stops inwards.
  auto point = [&](std::size_t index, ToneStop& stop) -> std::string {
    const std::string_view value = text(index);
    if (value.empty()) return "";
    const auto level = ParseWholeNumber(value, 0, 255);
    if (!level)
      return name(index) + ": '" + std::string(value) + "' is not a whole number from 0 to 255";
    stop.position = static_cast<std::uint8_t>(*level);
    // The end point is a whole level, so a fraction left from the stop's old position, such as the
    // .15 of 84.15, must go.
    stop.fraction = 0;
    return "";
  };
  if (std::string wrong = point(kBlackPoint, map.stops[0]); !wrong.empty()) return wrong;
  // The last stop is found through count, so this has to follow the insertion of the middle colour
  // or the parsing of the map.
  if (std::string wrong = point(kWhitePoint, map.stops[map.count - 1]); !wrong.empty())
    return wrong;
  // Moved ends may have crossed a neighbour: a white point of 100 with the middle colour at 128 is
  // refused as "128 then 100". Equal positions pass.
  for (int i = 1; i < map.count; ++i)
    if (PositionOf(map.stops[i]) < PositionOf(map.stops[i - 1]))
      return "the end points must keep the stops in order (" +
             PositionText(PositionOf(map.stops[i - 1])) + " then " +
             PositionText(PositionOf(map.stops[i])) + ")";
  if (ToneMapProblem(map) != nullptr)  // only a hint an end point has passed
    return "the end points must keep each colour hint of " + name(kStops) + " between its stops";
  if (!strength.empty()) {
    const std::optional<std::uint8_t> s = ParseStrength(strength);
    if (!s)
      return name(kStrength) + ": '" + std::string(strength) +
             "' is not a percentage from 0 to 100";
    map.strength = *s;
  }
  if (!interpolate.empty()) {
    if (!Named(kToneSpaceNames, interpolate, map.space))
      return name(kInterpolate) + ": '" + std::string(interpolate) + "' is not " +
             OrList(kOptions[kInterpolate].values);
    // The option has already replaced map.space here, so the space the map named is compared from
    // its own copy.
    if (std::string wrong = SpacesDisagree(name(kInterpolate), map.space, named); !wrong.empty())
      return wrong;
  }
  if (!blend.empty() && !Named(kToneBlendNames, blend, map.blend))
    return name(kBlend) + ": '" + std::string(blend) + "' is not " +
           OrList(kOptions[kBlend].values);
  map.dither = dither;
  map.equalize = equalize;
  // The map is stored once everything has passed, so a problem above leaves choice.tone as it was.
  choice.tone = map;
  return "";
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // Six characters and the terminating null need seven bytes.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

const char* ScopeName(OptionScope scope) {
  switch (scope) {
    case OptionScope::Command:
      return "command";
    case OptionScope::File:
      return "file";
    case OptionScope::Pixels:
      return "pixels";
  }
  return "command";
}

}  // namespace

std::string OrList(std::span<const std::string_view> names) {
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "a, b or c", two read "a or b", and no names give an empty string.
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& row : kOptions)
    if (row.name == name || (!row.keyword.empty() && row.keyword == name)) return &row;
  return nullptr;
}

// A row without a keyword keeps its name even under Python naming.
std::string OptionName(const OptionRow& row, OptionNaming naming) {
  return std::string(naming == OptionNaming::Python && !row.keyword.empty() ? row.keyword
                                                                            : row.name);
}

// Presence turns a flag on, even with an empty text; the exact text "false" turns it off.
bool FlagGiven(const OptionTexts& given, std::size_t index) {
  return given[index] && *given[index] != "false";
}

std::string ApplyPixelOptions(const OptionTexts& given, OptionNaming naming, PixelChoice& choice) {
  auto name = [&](std::size_t index) { return OptionName(kOptions[index], naming); };
  std::string problem;
  if (!ParseColour(TextOr(given, kBright), choice.bright, problem))
    return name(kBright) + ": " + problem;
  if (!ParseColour(TextOr(given, kDark), choice.dark, problem)) return name(kDark) + ": " + problem;
  // Has to follow both colours, since ApplyTone starts its map from choice.bright and choice.dark.
  if (std::string wrong = ApplyTone(given, naming, choice); !wrong.empty()) return wrong;
  const std::string_view space = TextOr(given, kColourSpace);
  if (!Named(kColourSpaceNames, space, choice.rawColours))
    return name(kColourSpace) + ": '" + std::string(space) + "' is not " +
           OrList(kOptions[kColourSpace].values);
  const std::string_view precision = TextOr(given, kPrecision);
  if (!Named(kPrecisionNames, precision, choice.precision))
    return name(kPrecision) + ": '" + std::string(precision) + "' is not " +
           OrList(kOptions[kPrecision].values);
  return "";
}

std::string OptionsJson(OptionScope scope) {
  std::string out = "[";
  for (const OptionRow& row : kOptions) {
    // Relies on the order of OptionScope's enumerators: rows whose scope compares lower than the
    // one asked for are left out.
    if (row.scope < scope) continue;
    // Tests the text and not a row number, because the first rows may have been skipped; a length
    // of 1 is just the opening bracket.
    if (out.size() > 1) out += ",\n ";
    out += "{\"name\": ";
    AppendJsonString(out, row.name);
    out += ", \"letter\": ";
    // The letter is a single char with no terminator, so the view is given its length; a row
    // without a letter writes an empty string.
    AppendJsonString(out, row.letter == 0 ? std::string_view() : std::string_view(&row.letter, 1));
    out += ", \"keyword\": ";
    AppendJsonString(out, row.keyword);
    out += ", \"type\": ";
    AppendJsonString(out, row.type);
    out += ", \"values\": [";
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) out += ", ";
      AppendJsonString(out, row.values[i]);
    }
    // A bound beyond what a JSON number holds exactly (2^53) is none to speak of.
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    out += "], \"least\": ";
    // A most of 0 marks a row without bounds, and both become null. A row whose most exceeds 2^53
    // still writes its least.
    out += row.most > 0 ? std::to_string(row.least) : "null";
    out += ", \"most\": ";
    out += row.most > 0 && row.most <= kExact ? std::to_string(row.most) : "null";
    out += ", \"default\": ";
    AppendJsonString(out, row.defaultText);
    out += ", \"machineDefault\": ";
    AppendJsonString(out, row.machineDefault);
    out += ", \"help\": ";
    AppendJsonString(out, row.help);
    out += ", \"scope\": ";
    AppendJsonString(out, ScopeName(row.scope));
    out += "}";
  }
  return out + "]\n";
}

}  // namespace monocolor
