/*
 * Reads a tone map written as a CSS linear-gradient() and hands other text to ParseToneStops.
 * ParseCssGradient checks the parentheses, splits the arguments at their commas and turns them
 * into a list of Entry values, colour stops and hints in the order typed; it then settles the
 * missing positions and writes the list out as the map's stops. Words and entries are views into
 * the text being parsed, so that text must outlive them. The parsers return false with a reason in
 * error, and ParseCssGradient assigns the caller's map and space only once everything has
 * succeeded.
 */
#include <monocolor/gradients.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace monocolor {
namespace {

// Changes ASCII letters as the C locale does. The lambda takes an unsigned char because
// std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Returns a view into the same characters, so nothing is copied; text that is all white space
// becomes empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Pieces of text split at separator (a comma, or any white space for ' ')
// outside parentheses; empty pieces kept for commas, dropped for spaces.
std::vector<std::string_view> SplitOutside(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  std::size_t start = 0;
  // Runs one step past the end, where c stands in for a closing separator, so the last piece is
  // pushed by the same code as the others.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : separator;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    const bool split =
        separator == ' ' ? std::isspace(static_cast<unsigned char>(c)) != 0 : c == separator;
    // Separators inside parentheses do not split: "rgb(1, 2, 3) 10%" split at spaces gives "rgb(1,
    // 2, 3)" and "10%". The end of the text also counts only at depth 0, so callers pass text with
    // balanced parentheses.
    if (depth == 0 && (split || i == text.size())) {
      const std::string_view piece = Trim(text.substr(start, i - start));
      // At commas "red,,blue" gives three pieces with an empty one in the middle, which
      // ParseCssGradient reports; at spaces a run of blanks must not make words.
      if (separator != ' ' || !piece.empty()) pieces.push_back(piece);
      start = i + 1;
    }
  }
  return pieces;
}

// "90deg", "-0.25turn", "1.5rad", "100grad" or a bare 0.
bool IsAngle(std::string_view word) {
  if (word == "0") return true;
  // "grad" has to come before "rad": the first unit that matches decides, and "100grad" also ends
  // with "rad", which would leave "100g" as the number.
  for (const std::string_view unit : {"deg", "grad", "rad", "turn"}) {
    if (!word.ends_with(unit)) continue;
    std::string_view number = word.substr(0, word.size() - unit.size());
    if (!number.empty() && (number.front() == '-' || number.front() == '+'))
      number.remove_prefix(1);
    const std::size_t point = number.find('.');
    const auto digits = [](std::string_view d) {
      return std::all_of(d.begin(), d.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    // digits() is true for an empty view, which lets ".5" through and is why a lone "." is refused
    // by name. A second point fails, as it falls in the part after the first.
    return !number.empty() && number != "." && digits(number.substr(0, point)) &&
           (point == std::string_view::npos || digits(number.substr(point + 1)));
  }
  return false;
}

bool IsSide(std::string_view word) {
  return word == "left" || word == "right" || word == "top" || word == "bottom";
}

// The gradient's first argument when it is not a colour stop: a direction
// ("to right", "to top left") or an angle, and "in SPACE [METHOD hue]",
// in either order. False with the reason in error when it is meant as one
// (it begins with "to", "in" or an angle) but is not right.
bool ParseLeading(std::string_view argument, std::optional<ToneSpace>& space, ToneHue& hue,
                  bool& leading, std::string& error) {
  // The words below are views into this string, so it must live as long as they do. Messages about
  // the whole argument quote it as typed.
  const std::string lower = Lower(argument);
  const std::vector<std::string_view> words = SplitOutside(lower, ' ');
  leading = !words.empty() && (words[0] == "to" || words[0] == "in" || IsAngle(words[0]));
  // True with leading false means "not mine": the caller goes on to read the argument as a colour
  // stop.
  if (!leading) return true;
  bool direction = false;
  // There is no step in the loop header: each branch either returns or moves i past the words it
  // has used.
  for (std::size_t i = 0; i < words.size();) {
    if (words[i] == "to" || IsAngle(words[i])) {
      if (direction) {
        error = "'" + std::string(argument) + "' gives the direction twice";
        return false;
      }
      // A direction is checked for form and then dropped, as a tone map has none; only the flag
      // remains, to catch a second one.
      direction = true;
      if (words[i] != "to") {
        ++i;
        continue;
      }
      // One or two sides, not both of one axis.
      std::size_t sides = 0;
      while (i + 1 + sides < words.size() && IsSide(words[i + 1 + sides]) && sides < 2) ++sides;
      // True when both sides are horizontal or both vertical: "left right" and "top top" are
      // refused, "top left" passes.
      const bool sameAxis = sides == 2 && ((words[i + 1] == "left" || words[i + 1] == "right") ==
                                           (words[i + 2] == "left" || words[i + 2] == "right"));
      if (sides == 0 || sameAxis) {
        error = "'" + std::string(argument) +
                "' is not a direction: after 'to' come left or right, top or bottom, or one of "
                "each";
        return false;
      }
      i += 1 + sides;
      continue;
    }
    if (words[i] != "in") {
      error = "'" + std::string(words[i]) + "' in '" + std::string(argument) +
              "' is not a direction, an angle or 'in' a colour space";
      return false;
    }
    // The optional doubles as the "already seen" mark, so the caller must pass it in empty.
    if (space) {
      error = "'" + std::string(argument) + "' names the colour space twice";
      return false;
    }
    if (i + 1 == words.size()) {
      error = "'in' names no colour space; use srgb, srgb-linear, oklab or oklch";
      return false;
    }
    const std::string_view name = words[i + 1];
    if (name == "srgb")
      space = ToneSpace::Srgb;
    else if (name == "srgb-linear" || name == "linear")
      space = ToneSpace::Linear;
    else if (name == "oklab")
      space = ToneSpace::Oklab;
    else if (name == "oklch")
      space = ToneSpace::Oklch;
    else {
      error = "the colour space '" + std::string(name) +
              "' is not one a map mixes in; use srgb, srgb-linear, oklab or oklch";
      return false;
    }
    i += 2;
    // A word that starts no new part can only be a hue method here. In "in oklch 90deg" the angle
    // is left for the next turn of the loop.
    if (i < words.size() && words[i] != "to" && words[i] != "in" && !IsAngle(words[i])) {
      const std::string_view method = words[i];
      // The test for the last word comes first, so words[i + 1] is never read past the end.
      if (i + 1 == words.size() || words[i + 1] != "hue" ||
          (method != "shorter" && method != "longer" && method != "increasing" &&
           method != "decreasing")) {
        error = "'" + std::string(method) + "' in '" + std::string(argument) +
                "' is not a hue method: shorter, longer, increasing or decreasing, then 'hue'";
        return false;
      }
      if (*space != ToneSpace::Oklch) {
        error = "a hue method goes with oklch only, not " + std::string(name);
        return false;
      }
      // Only the four known methods get this far, so the last branch can only be "shorter".
      hue = method == "longer"       ? ToneHue::Longer
            : method == "increasing" ? ToneHue::Increasing
            : method == "decreasing" ? ToneHue::Decreasing
                                     : ToneHue::Shorter;
      i += 2;
    }
  }
  return true;
}

// A position as a gradient writes it: a percentage from 0% to 100% (or a
// bare 0), in millionths of a level; none with the reason in error when it
// is not one.
std::optional<std::int64_t> ParseGradientPosition(std::string_view word, std::string& error) {
  if (word == "0") return 0;
  if (word.ends_with('%')) {
    // The value is tried first; the code after it only picks the message. "120%" is made of number
    // characters and is called outside the map, while "abc%" is called no percentage.
    if (const auto at = ParseTonePosition(word)) return at;
    const std::string_view number = word.substr(0, word.size() - 1);
    const bool numeric = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
      return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '+';
    });
    error = numeric ? "the position " + std::string(word) +
                          " is outside the map, which runs from 0% to 100% (at most six "
                          "decimals)"
                    : "'" + std::string(word) + "' is not a percentage";
    return std::nullopt;
  }
  if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word.front())) ||
                        word.front() == '.' || word.front() == '-')) {
    error = "the position '" + std::string(word) +
            "' is not a percentage; a map's positions run from 0% (black) to 100% (white)";
    return std::nullopt;
  }
  // None with error untouched means the word was not meant as a position, as with "#fff" or "red",
  // and may be a colour. Callers tell this from a bad position by passing an empty string and
  // looking whether it was filled.
  return std::nullopt;
}

// One entry of the list: a colour stop, with or without a position, or a hint.
struct Entry {
  bool hint = false;
  Rgb colour = {0, 0, 0};
  std::uint8_t alpha = 255;
  // Empty for a stop typed without a position, until ParseCssGradient fills it in; a hint has one
  // from the start.
  std::optional<std::int64_t> at;
  std::string_view text = {};  // a hint's, as typed
};

// A colour stop: a colour and up to two positions, either side of it.
bool ParseColourStop(std::string_view argument, std::vector<Entry>& entries, std::string& error) {
  const std::vector<std::string_view> words = SplitOutside(argument, ' ');
  std::vector<std::int64_t> positions;
  std::string_view colourText;
  // Records whether the colour came before the first position. "red 10% 20%" and "10% 20% red" are
  // both taken; in "10% red 20%" the colour finds a position already there, so the 20% is refused.
  bool colourFirst = false;
  for (const std::string_view word : words) {
    std::string problem;
    if (const auto at = ParseGradientPosition(word, problem)) {
      if (!colourText.empty() && !colourFirst) {
        error = "'" + std::string(argument) + "' has positions on both sides of its colour";
        return false;
      }
      positions.push_back(*at);
      continue;
    }
    // A filled problem is a position that went wrong, and its reason is more use than the one
    // ParseColour would give for the same word.
    if (!problem.empty()) {
      error = problem;
      return false;
    }
    if (!colourText.empty()) {
      error = "'" + std::string(argument) + "' has two colours; stops are separated by commas";
      return false;
    }
    colourText = word;
    colourFirst = positions.empty();
  }
  if (colourText.empty()) {
    error = "'" + std::string(argument) + "' has positions but no colour";
    return false;
  }
  if (positions.size() > 2) {
    error = "'" + std::string(argument) + "' has more than two positions";
    return false;
  }
  Entry entry;
  if (!ParseColour(colourText, entry.colour, entry.alpha, error)) return false;
  if (positions.empty()) entries.push_back(entry);
  // Two positions make two entries of one colour: "red 10% 30%" becomes red at 10% and red at 30%,
  // a flat band between them.
  for (const std::int64_t at : positions) {
    entry.at = at;
    entries.push_back(entry);
  }
  return true;
}

}  // namespace

// True for any gradient function, radial-gradient( included, so that ParseCssGradient can name
// what it does not take. The name may hold only letters and hyphens, and the closing parenthesis
// is not looked for here.
bool LooksLikeCssGradient(std::string_view text) {
  text = Trim(text);
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return false;
  const std::string name = Lower(Trim(text.substr(0, open)));
  return name.ends_with("gradient") && std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '-';
         });
}

bool ParseCssGradient(std::string_view text, ToneMap& map, std::optional<ToneSpace>& space,
                      std::string& error) {
  text = Trim(text);
  const std::size_t open = text.find('(');
  if (!LooksLikeCssGradient(text)) {
    error = "'" + std::string(text) + "' is not a CSS gradient such as linear-gradient(...)";
    return false;
  }
  const std::string name = Lower(Trim(text.substr(0, open)));
  if (name != "linear-gradient") {
    error = name + "() is not taken: a map is a line of colours, so only linear-gradient()";
    return false;
  }
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    depth += text[i] == '(' ? 1 : text[i] == ')' ? -1 : 0;
    // Depth 0 before the last character means the function closed early. The text is already
    // trimmed, so what follows is more than white space.
    if (depth == 0 && i + 1 < text.size()) {
      error = "text after the closing parenthesis of linear-gradient(): '" +
              std::string(text.substr(i + 1)) + "'";
      return false;
    }
  }
  if (depth != 0) {
    error = "linear-gradient( is not closed: a ')' is missing";
    return false;
  }
  // The checks above leave the last character as the matching ')', so taking off 2 removes both
  // parentheses and the inside is balanced, as SplitOutside needs. For "linear-gradient()" the
  // length is 0 and one empty argument comes back.
  const std::vector<std::string_view> arguments =
      SplitOutside(text.substr(open + 1, text.size() - open - 2), ',');
  std::optional<ToneSpace> named;
  ToneHue hue = ToneHue::Shorter;
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument.empty()) {
      error = arguments.size() == 1 ? "linear-gradient() gives no colours"
                                    : "an empty argument (two commas in a row, or one at an end)";
      return false;
    }
    if (i == 0) {
      bool leading = false;
      if (!ParseLeading(argument, named, hue, leading, error)) return false;
      // Only the first argument can be a direction or colour space, and it makes no entry.
      if (leading) continue;
    }
    std::string problem;
    // A position alone between commas is a hint; with a colour beside it, it belongs to a stop.
    // The single-word test keeps "red 50%" out of this branch.
    if (SplitOutside(argument, ' ').size() == 1)
      if (const auto at = ParseGradientPosition(argument, problem)) {
        // With the check after the loop, this gives every hint a colour stop directly before and
        // after it, which the last loop relies on when it reads entries[i - 1] and entries[i + 1].
        if (entries.empty() || entries.back().hint) {
          error = "the colour hint " + std::string(argument) +
                  (entries.empty() ? " comes before the first colour" : " follows another hint") +
                  "; a hint goes between two colours";
          return false;
        }
        entries.push_back({true, {0, 0, 0}, 255, at, argument});
        continue;
      }
    if (!problem.empty()) {
      error = problem;
      return false;
    }
    if (!ParseColourStop(argument, entries, error)) return false;
  }
  if (!entries.empty() && entries.back().hint) {
    error = "the colour hint " + std::string(entries.back().text) +
            " comes after the last colour; a hint goes between two colours";
    return false;
  }
  // The fix-up of CSS Images 4: the ends first, then every position raised
  // to the greatest before it, then runs without positions spread evenly.
  std::vector<std::size_t> stops;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].hint) stops.push_back(i);
  if (stops.size() < 2) {
    error = "a gradient needs at least two colour stops (a colour with two positions is two)";
    return false;
  }
  // The ends come first because the raising below must see them, and because the spreading needs a
  // position before and after each run.
  if (!entries[stops.front()].at) entries[stops.front()].at = 0;
  if (!entries[stops.back()].at) entries[stops.back()].at = 255 * kPositionUnit;
  std::int64_t highest = 0;
  for (Entry& e : entries)
    if (e.at) highest = *e.at = std::max(*e.at, highest);
  for (std::size_t s = 0; s < stops.size();) {
    if (entries[stops[s]].at) {
      ++s;
      continue;
    }
    std::size_t end = s;
    while (!entries[stops[end]].at) ++end;  // the last stop has a position
    // The first stop always has a position by now, so s is at least 1 and stops[s - 1] exists.
    const std::int64_t from = *entries[stops[s - 1]].at, to = *entries[stops[end]].at;
    const std::int64_t parts = static_cast<std::int64_t>(end - s) + 1;
    for (std::size_t k = s; k < end; ++k) {
      const auto step = static_cast<std::int64_t>(k - s) + 1;
      // Rounds to the nearest unit by adding half the divisor; to - from is never negative after
      // the raising. For four colours without positions, parts is 3 and the middle two land at
      // levels 85 and 170.
      entries[stops[k]].at = from + ((to - from) * step * 2 + parts) / (2 * parts);
    }
    s = end;
  }
  // The stops, each hint on the stop before it.
  ToneMap parsed = map;
  // parsed began as a copy of the caller's map, so fields that a gradient does not set keep their
  // values; only the stops start afresh.
  parsed.count = 0;
  auto add = [&](const Entry& e, std::int64_t at) {
    if (parsed.count == kMaxToneStops) return false;
    // Splits a position into its whole level and the remainder: 10% is level 25.5, stored as 25
    // and half a unit.
    parsed.stops[parsed.count++] = {static_cast<std::uint8_t>(at / kPositionUnit), e.colour,
                                    static_cast<std::uint32_t>(at % kPositionUnit), 0, e.alpha};
    return true;
  };
  // Hints can add stops of their own, so the limit is checked at each add and not against
  // entries.size().
  bool full = false;
  for (std::size_t i = 0; i < entries.size() && !full; ++i) {
    const Entry& e = entries[i];
    if (!e.hint) {
      full = !add(e, *e.at);
      continue;
    }
    // before was added last, so the final branch can store the hint on stops[count - 1].
    const Entry& before = entries[i - 1];
    const Entry& after = entries[i + 1];
    if (*before.at == *after.at) continue;  // a hard edge already
    // A hint on its left stop leaves no room for a blend: "red 40%, 20%, blue 80%" has the hint
    // raised to 40%, so blue is added there and runs flat to 80%. A hint on its right stop keeps
    // the colour before up to that point.
    if (*e.at <= *before.at)
      full = !add(after, *before.at);  // the next colour from the stop before on
    else if (*e.at >= *after.at)
      full = !add(before, *after.at);  // the colour before up to the next stop
    else
      parsed.stops[parsed.count - 1].hint = static_cast<std::uint32_t>(*e.at);
  }
  if (full) {
    error = "more than " + std::to_string(kMaxToneStops) + " stops";
    return false;
  }
  parsed.hue = hue;
  map = parsed;
  // Empty when the gradient names no space, whatever the caller held before. map.space is left for
  // ParseMap to set.
  space = named;
  return true;
}

bool ParseMap(std::string_view text, ToneMap& map, std::optional<ToneSpace>& named,
              std::string& error) {
  // Cleared first, so after a plain list of stops the caller sees that no space was named.
  named.reset();
  if (!LooksLikeCssGradient(text)) return ParseToneStops(text, map, error);
  if (!ParseCssGradient(text, map, named, error)) return false;
  if (named) map.space = *named;
  return true;
}

// For callers that need not know whether a space was named; one that was is already in map.space.
bool ParseMap(std::string_view text, ToneMap& map, std::string& error) {
  std::optional<ToneSpace> named;
  return ParseMap(text, map, named, error);
}

std::string SpacesDisagree(std::string_view option, std::optional<ToneSpace> given,
                           std::optional<ToneSpace> named) {
  // An empty result means no conflict: one of the two was not given, or both are the same.
  if (!given || !named || *given == *named) return "";
  return std::string(option) + " " + std::string(ToneSpaceName(*given)) + " and the map's " +
         std::string(ToneSpaceName(*named)) + " disagree; give one";
}

}  // namespace monocolor
