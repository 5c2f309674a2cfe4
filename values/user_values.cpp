/*
 * Turns typed text into colours, tone stops, positions, strengths, named settings and numbers, and
 * positions and settings back into text. ParseColour trims and lowers its text, picks a form by
 * its shape and leaves the digits to the small parsers in the unnamed namespace; these return
 * false with error empty when they have no particular reason, and ParseColour then adds the
 * general message. ParseToneStops cuts a map at its commas, reads positions with ParseTonePosition
 * as whole millionths and colours with ParseColour, and hands the map over once everything has
 * passed.
 */
#include <monocolor/options.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace monocolor {
namespace {

struct NamedColour {
  const char* name;
  std::uint32_t rgb;  // 0xRRGGBB
};

// The CSS colour names, sorted for the search.
constexpr NamedColour kNamedColours[] = {
    {"aliceblue", 0xF0F8FF},
    {"antiquewhite", 0xFAEBD7},
    {"aqua", 0x00FFFF},
    {"aquamarine", 0x7FFFD4},
    {"azure", 0xF0FFFF},
    {"beige", 0xF5F5DC},
    {"bisque", 0xFFE4C4},
    {"black", 0x000000},
    {"blanchedalmond", 0xFFEBCD},
    {"blue", 0x0000FF},
    {"blueviolet", 0x8A2BE2},
    {"brown", 0xA52A2A},
    {"burlywood", 0xDEB887},
    {"cadetblue", 0x5F9EA0},
    {"chartreuse", 0x7FFF00},
    {"chocolate", 0xD2691E},
    {"coral", 0xFF7F50},
    {"cornflowerblue", 0x6495ED},
    {"cornsilk", 0xFFF8DC},
    {"crimson", 0xDC143C},
    {"cyan", 0x00FFFF},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkgoldenrod", 0xB8860B},
    {"darkgray", 0xA9A9A9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xA9A9A9},
    {"darkkhaki", 0xBDB76B},
    {"darkmagenta", 0x8B008B},
    {"darkolivegreen", 0x556B2F},
    {"darkorange", 0xFF8C00},
    {"darkorchid", 0x9932CC},
    {"darkred", 0x8B0000},
    {"darksalmon", 0xE9967A},
    {"darkseagreen", 0x8FBC8F},
    {"darkslateblue", 0x483D8B},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"darkturquoise", 0x00CED1},
    {"darkviolet", 0x9400D3},
    {"deeppink", 0xFF1493},
    {"deepskyblue", 0x00BFFF},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1E90FF},
    {"firebrick", 0xB22222},
    {"floralwhite", 0xFFFAF0},
    {"forestgreen", 0x228B22},
    {"fuchsia", 0xFF00FF},
    {"gainsboro", 0xDCDCDC},
    {"ghostwhite", 0xF8F8FF},
    {"gold", 0xFFD700},
    {"goldenrod", 0xDAA520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xADFF2F},
    {"grey", 0x808080},
    {"honeydew", 0xF0FFF0},
    {"hotpink", 0xFF69B4},
    {"indianred", 0xCD5C5C},
    {"indigo", 0x4B0082},
    {"ivory", 0xFFFFF0},
    {"khaki", 0xF0E68C},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"lawngreen", 0x7CFC00},
    {"lemonchiffon", 0xFFFACD},
    {"lightblue", 0xADD8E6},
    {"lightcoral", 0xF08080},
    {"lightcyan", 0xE0FFFF},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightgray", 0xD3D3D3},
    {"lightgreen", 0x90EE90},
    {"lightgrey", 0xD3D3D3},
    {"lightpink", 0xFFB6C1},
    {"lightsalmon", 0xFFA07A},
    {"lightseagreen", 0x20B2AA},
    {"lightskyblue", 0x87CEFA},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xB0C4DE},
    {"lightyellow", 0xFFFFE0},
    {"lime", 0x00FF00},
    {"limegreen", 0x32CD32},
    {"linen", 0xFAF0E6},
    {"magenta", 0xFF00FF},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66CDAA},
    {"mediumblue", 0x0000CD},
    {"mediumorchid", 0xBA55D3},
    {"mediumpurple", 0x9370DB},
    {"mediumseagreen", 0x3CB371},
    {"mediumslateblue", 0x7B68EE},
    {"mediumspringgreen", 0x00FA9A},
    {"mediumturquoise", 0x48D1CC},
    {"mediumvioletred", 0xC71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xF5FFFA},
    {"mistyrose", 0xFFE4E1},
    {"moccasin", 0xFFE4B5},
    {"navajowhite", 0xFFDEAD},
    {"navy", 0x000080},
    {"oldlace", 0xFDF5E6},
    {"olive", 0x808000},
    {"olivedrab", 0x6B8E23},
    {"orange", 0xFFA500},
    {"orangered", 0xFF4500},
    {"orchid", 0xDA70D6},
    {"palegoldenrod", 0xEEE8AA},
    {"palegreen", 0x98FB98},
    {"paleturquoise", 0xAFEEEE},
    {"palevioletred", 0xDB7093},
    {"papayawhip", 0xFFEFD5},
    {"peachpuff", 0xFFDAB9},
    {"peru", 0xCD853F},
    {"pink", 0xFFC0CB},
    {"plum", 0xDDA0DD},
    {"powderblue", 0xB0E0E6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xFF0000},
    {"rosybrown", 0xBC8F8F},
    {"royalblue", 0x4169E1},
    {"saddlebrown", 0x8B4513},
    {"salmon", 0xFA8072},
    {"sandybrown", 0xF4A460},
    {"seagreen", 0x2E8B57},
    {"seashell", 0xFFF5EE},
    {"sienna", 0xA0522D},
    {"silver", 0xC0C0C0},
    {"skyblue", 0x87CEEB},
    {"slateblue", 0x6A5ACD},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xFFFAFA},
    {"springgreen", 0x00FF7F},
    {"steelblue", 0x4682B4},
    {"tan", 0xD2B48C},
    {"teal", 0x008080},
    {"thistle", 0xD8BFD8},
    {"tomato", 0xFF6347},
    {"turquoise", 0x40E0D0},
    {"violet", 0xEE82EE},
    {"wheat", 0xF5DEB3},
    {"white", 0xFFFFFF},
    {"whitesmoke", 0xF5F5F5},
    {"yellow", 0xFFFF00},
    {"yellowgreen", 0x9ACD32},
};

// The result is a view into the caller's characters, so it lives no longer than they do. Text of
// nothing but white space gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// True for empty text as well, so callers check the length first.
bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Three decimal channels between commas.
bool ParseChannels(std::string_view text, unsigned (&channels)[3], std::string& error) {
  for (int i = 0; i < 3; ++i) {
    const std::size_t comma = text.find(',');
    // The first two channels need a comma after them and the third must have none, so both "1,2"
    // and "1,2,3,4" fail here.
    if ((i < 2) == (comma == std::string_view::npos)) return false;
    const std::string_view digits = Trim(text.substr(0, comma));
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; }))
      return false;
    unsigned long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too long for 64 bits gets the same message as 256 would, rather than the general
    // one.
    if (ec == std::errc::result_out_of_range || (ec == std::errc() && value > 255)) {
      error = std::string(digits) + " is above 255";
      return false;
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    channels[i] = static_cast<unsigned>(value);
    if (comma != std::string_view::npos) text.remove_prefix(comma + 1);
  }
  return true;
}

// The arguments of a CSS colour function, split at commas or, in the newer
// form, at spaces: "255, 224, 160" or "255 224 160".
std::vector<std::string_view> Arguments(std::string_view text) {
  std::vector<std::string_view> parts;
  // One comma anywhere makes commas the separator, so "255 224,160" gives two arguments and is
  // refused by the count in ParseFunction. An empty argument between two commas is kept as an
  // empty part, which ParseNumber then refuses.
  const bool commas = text.find(',') != std::string_view::npos;
  while (!(text = Trim(text)).empty()) {
    // Trimming at the top of the loop swallows runs of spaces, so "255  224 160" still gives three
    // parts.
    const std::size_t end = commas ? text.find(',') : text.find_first_of(" \t");
    parts.push_back(Trim(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

// A decimal number, with its unit ("%", "deg") when it has one.
bool ParseNumber(std::string_view text, std::string_view unit, double& value) {
  // The unit must be there when one is asked for; with an empty unit, "50%" fails further down
  // because the % is left unread.
  if (!unit.empty()) {
    if (!text.ends_with(unit)) return false;
    text.remove_suffix(unit.size());
  }
  // Keeps out a leading +, white space, "inf" and "nan", which strtod would take. "-inf" gets past
  // this test and is caught by isfinite.
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) ||
                        text.front() == '.' || text.front() == '-'))
    return false;
#if defined(__cpp_lib_to_chars)
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
#else
  // A C++ library without from_chars for doubles (the WebAssembly build's):
  // strtod, without the hexadecimal forms from_chars does not take.
  if (text.find_first_of("xX") != std::string_view::npos) return false;
  // strtod needs a NUL at the end, which a view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  value = std::strtod(copy.c_str(), &end);
  return errno == 0 && end == copy.c_str() + copy.size() && std::isfinite(value);
#endif
}

// rgb() with channels from 0 to 255 or percentages (CSS rounds them: 50% is
// 128), or hsl() with the hue in degrees and the saturation and lightness in
// percent, converted as CSS does.
bool ParseFunction(std::string_view name, std::string_view args, unsigned (&channels)[3],
                   std::string& error) {
  const std::vector<std::string_view> parts = Arguments(args);
  // The alpha has been cut off by ParseColour before this, so both functions take exactly three
  // arguments.
  if (parts.size() != 3) return false;
  double v[3];
  if (name == "rgb") {
    for (int i = 0; i < 3; ++i) {
      // Judged channel by channel, so percentages and plain numbers may be mixed in one colour.
      const bool percent = parts[i].ends_with('%');
      if (!ParseNumber(parts[i], percent ? "%" : "", v[i])) return false;
      const double most = percent ? 100 : 255;
      // Out of range is an error for rgb(), with its own message, whereas hsl() below clamps its
      // saturation and lightness.
      if (v[i] < 0 || v[i] > most) {
        error = std::string(parts[i]) + (v[i] < 0 ? " is below 0" : " is above ") +
                (v[i] < 0  ? ""
                 : percent ? "100%"
                           : "255");
        return false;
      }
      channels[i] = static_cast<unsigned>(std::lround(percent ? v[i] * 255 / 100 : v[i]));
    }
    return true;
  }
  if (!(ParseNumber(parts[0], "deg", v[0]) || ParseNumber(parts[0], "", v[0])) ||
      !ParseNumber(parts[1], "%", v[1]) || !ParseNumber(parts[2], "%", v[2]))
    return false;
  // The hue wraps round the circle. fmod keeps the sign of its argument, hence the added 360 and
  // the second fmod: -30 gives 330, and 390 gives 30.
  const double h = std::fmod(std::fmod(v[0], 360) + 360, 360);
  const double sat = std::clamp(v[1], 0.0, 100.0) / 100, light = std::clamp(v[2], 0.0, 100.0) / 100;
  const double a = sat * std::min(light, 1 - light);
  // Red, green and blue use the same curve, shifted by these twelfths of the circle. For hsl(120
  // 100% 50%), h / 30 is 4 and a is 0.5; k becomes 4, 0 and 8, and f 0, 1 and 0, which is pure
  // green.
  const int offsets[3] = {0, 8, 4};
  for (int i = 0; i < 3; ++i) {
    const double k = std::fmod(offsets[i] + h / 30, 12);
    const double f = light - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    channels[i] = static_cast<unsigned>(std::lround(f * 255));
  }
  return true;
}

// Three (#RGB, each digit doubled) or six hex digits.
bool ParseHex(std::string_view hex, unsigned (&channels)[3]) {
  // Checking the digits first means the from_chars calls below cannot fail, so their results are
  // not looked at.
  if ((hex.size() != 3 && hex.size() != 6) || !IsHex(hex)) return false;
  const std::size_t digits = hex.size() / 3;
  for (std::size_t i = 0; i < 3; ++i) {
    std::from_chars(hex.data() + i * digits, hex.data() + (i + 1) * digits, channels[i], 16);
    // Doubling a hex digit is multiplying by 17: a is 10, and 10 x 17 is 170, or 0xAA.
    if (digits == 1) channels[i] *= 17;
  }
  return true;
}

// Binary search with a case-sensitive comparison: name must already be in lower case, and
// kNamedColours must stay in sorted order or some names will no longer be found.
bool FindName(std::string_view name, unsigned (&channels)[3]) {
  const auto* found =
      std::lower_bound(std::begin(kNamedColours), std::end(kNamedColours), name,
                       [](const NamedColour& c, std::string_view n) { return c.name < n; });
  // lower_bound gives the first entry not less than name, which may be a different name or the end
  // of the table.
  if (found == std::end(kNamedColours) || found->name != name) return false;
  channels[0] = found->rgb >> 16;
  channels[1] = (found->rgb >> 8) & 0xFF;
  channels[2] = found->rgb & 0xFF;
  return true;
}

}  // namespace

namespace {

// The optimal string alignment distance (Levenshtein's, a swap of two
// neighbouring letters counting as one edit), case ignored.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  const std::size_t n = b.size();
  // Three rows of the distance table are enough: before is row i - 2, needed for swaps, previous
  // is row i - 1 and current is row i.
  std::vector<std::size_t> before(n + 1), previous(n + 1), current(n + 1);
  // Row 0: reaching the first j letters of b from nothing takes j insertions.
  for (std::size_t j = 0; j <= n; ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= n; ++j) {
      const std::size_t cost = same(a[i - 1], b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // The last two letters of both sides are each other's reverse, so one swap joins the row two
      // up to this cell. "gery" is thus 1 from "grey", not 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // The two swaps turn the rows without copying: previous becomes before, current becomes
    // previous, and the oldest row is left to be overwritten. The newest row is therefore in
    // previous after the loop, also when a is empty.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[n];
}

}  // namespace

// Gives the one name that is clearly closest to typed, or an empty view. The result refers to the
// characters behind names, not to typed.
std::string_view NearestName(std::string_view typed, std::span<const std::string_view> names) {
  std::string_view best;
  std::size_t bestDistance = SIZE_MAX;
  bool tie = false;
  for (const std::string_view name : names) {
    const std::size_t d = EditDistance(typed, name);
    // Typed matches a name apart from case, so there is nothing to suggest.
    if (d == 0) return {};
    if (d < bestDistance) {
      best = name;
      bestDistance = d;
      // A strictly closer name cancels a tie among those farther off. A tie that remains gives no
      // suggestion: "grxy" is 1 away from both gray and grey.
      tie = false;
    } else if (d == bestDistance && name != best) {
      tie = true;
    }
  }
  // Short words get one edit and longer ones two, going by the shorter of the two; with two edits
  // a three-letter word would keep just one letter of its own.
  const std::size_t most = std::min(typed.size(), best.size()) <= 4 ? 1 : 2;
  return best.empty() || tie || bestDistance > most ? std::string_view{} : best;
}

namespace {

// The colour name nearest to text, for a "did you mean".
std::string_view NearestColourName(std::string_view text) {
  // The vector is gone on return, but its views point at the table's string literals, so the
  // result stays valid.
  std::vector<std::string_view> names;
  names.reserve(std::size(kNamedColours));
  for (const NamedColour& c : kNamedColours) names.emplace_back(c.name);
  return NearestName(text, names);
}

}  // namespace

// Takes any of the colour forms, with or without an alpha. On failure colour is left as it was,
// but alpha may have changed, since it is set before the rest is read.
bool ParseColour(std::string_view text, Rgb& colour, std::uint8_t& alpha, std::string& error) {
  // s and the pieces cut from it are views into this copy, so it must outlive them. Messages quote
  // text, as it was typed.
  std::string lower(Trim(text));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view s = lower;
  unsigned channels[3];
  // Must be empty before the parsers run: the code below takes a filled error as a specific reason
  // and keeps it.
  error.clear();
  alpha = 255;
  bool ok;
  if (s == "transparent") {
    colour = {0, 0, 0};
    alpha = 0;
    return true;
  }
  // An alpha after a slash, or as a fourth argument of rgba() and hsla(),
  // from 0 to 1 or in percent; as two hex digits after six (one after three).
  auto alphaOf = [&](std::string_view a) {
    const bool percent = a.ends_with('%');
    double v;
    // Leaves error empty, so that the caller can say which place the alpha was missing from.
    if (!ParseNumber(a, percent ? "%" : "", v)) return false;
    if (v < 0 || v > (percent ? 100 : 1)) {
      error = "the alpha " + std::string(a) + " is not from 0 to " + (percent ? "100%" : "1");
      return false;
    }
    // Rounded to the nearest of 255 steps: 0.5 and 50% both give 127.5, which becomes 128.
    alpha = static_cast<std::uint8_t>(std::lround(v * 255 / (percent ? 100 : 1)));
    return true;
  };
  // Tested before the plain comma form, because rgb(1, 2, 3) has commas too.
  const bool function = (s.starts_with("rgb(") || s.starts_with("hsl(") || s.starts_with("rgba(") ||
                         s.starts_with("hsla(")) &&
                        s.ends_with(")");
  if (function) {
    const std::size_t open = s.find('(');
    // Drops the name and both parentheses: "rgb(1,2,3)" has 10 characters and open is 3, which
    // leaves the 5 of "1,2,3".
    std::string_view args = s.substr(open + 1, s.size() - open - 2);
    if (const std::size_t slash = args.find('/'); slash != std::string_view::npos) {
      if (!alphaOf(Trim(args.substr(slash + 1)))) {
        if (error.empty()) error = "'" + std::string(text) + "' has no alpha after its /";
        return false;
      }
      args = args.substr(0, slash);
    } else if (std::count(args.begin(), args.end(), ',') == 3) {
      // Three commas mean four arguments; the last is read as the alpha and cut off, leaving three
      // for ParseFunction.
      const std::size_t comma = args.rfind(',');
      if (!alphaOf(Trim(args.substr(comma + 1)))) {
        if (error.empty()) error = "'" + std::string(text) + "' has no alpha as its fourth number";
        return false;
      }
      args = args.substr(0, comma);
    }
    // The first three letters are enough, so rgba( and hsla( are read just as rgb( and hsl( are.
    ok = ParseFunction(s.substr(0, 3), args, channels, error);
  } else if (s.find(',') != std::string_view::npos) {
    ok = ParseChannels(s, channels, error);
  } else if (s.starts_with("#") && (s.size() == 5 || s.size() == 9) && IsHex(s.substr(1))) {
    // Digits per channel, 1 for #RGBA and 2 for #RRGGBBAA. In "#f80c" the alpha is the c, 12 x 17
    // = 204, and "f80" goes to ParseHex.
    const std::size_t digits = (s.size() - 1) / 4;
    unsigned a = 0;
    std::from_chars(s.data() + 1 + 3 * digits, s.data() + s.size(), a, 16);
    alpha = static_cast<std::uint8_t>(digits == 1 ? a * 17 : a);
    ok = ParseHex(s.substr(1, 3 * digits), channels);
  } else if (s.starts_with("#")) {
    ok = ParseHex(s.substr(1), channels);
  } else {
    // Without a # hex needs six digits; anything shorter is looked up as a name.
    ok = (s.size() == 6 && ParseHex(s, channels)) || FindName(s, channels);
  }
  if (!ok) {
    if (error.empty()) {
      error = "'" + std::string(text) + "' is not a colour";
      // A suggestion is tried for plain words alone; text with digits or signs gets the list of
      // forms instead.
      const bool word = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalpha(c) != 0;
      });
      if (const std::string_view near = word ? NearestColourName(s) : ""; !near.empty())
        error += "; did you mean " + std::string(near) + "?";
      else
        error += std::string("; use ") + kColourForms;
    }
    return false;
  }
  colour = {static_cast<std::uint8_t>(channels[0]), static_cast<std::uint8_t>(channels[1]),
            static_cast<std::uint8_t>(channels[2])};
  return true;
}

// For places that take no transparency. It tests the alpha's value and not the form, so #ffffffff
// passes, while "transparent" is refused. Colour changes only on success.
bool ParseColour(std::string_view text, Rgb& colour, std::string& error) {
  std::uint8_t alpha;
  Rgb parsed;
  if (!ParseColour(text, parsed, alpha, error)) return false;
  if (alpha != 255) {
    error = "'" + std::string(Trim(text)) +
            "' is not a colour here: it has an alpha, which only the colour stops of a map take";
    return false;
  }
  colour = parsed;
  return true;
}

// For callers that need no reason.
bool ParseColour(std::string_view text, Rgb& colour) {
  std::string error;
  return ParseColour(text, colour, error);
}

// Reads a position from 0 to 255, or 0% to 100%, into millionths of a level; null when it is
// neither. Integers keep it exact, so equal texts compare equal. Spaces are not skipped: the
// caller strips them.
std::optional<std::int64_t> ParseTonePosition(std::string_view text) {
  const bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // A point must have digits after it, so "12." is refused; ".5" fails below, for want of a whole
  // part.
  if (point != std::string_view::npos && decimals.empty()) return std::nullopt;
  const auto all = [](std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
  };
  // Three digits before the point and six after it keep the sums far from overflow, and six is as
  // fine as millionths go.
  if (whole.empty() || whole.size() > 3 || decimals.size() > 6 || !all(whole) || !all(decimals))
    return std::nullopt;
  // The number in millionths, exactly.
  std::int64_t value = 0;
  for (const char c : whole) value = value * 10 + (c - '0');
  value *= kPositionUnit;
  std::int64_t scale = kPositionUnit;
  // Each decimal is worth a tenth of the one before: "12.5" is 12000000 + 5 x 100000 = 12500000.
  for (const char c : decimals) value += (c - '0') * (scale /= 10);
  if (percent) {
    if (value > 100 * kPositionUnit) return std::nullopt;
    // Doubling and adding half the divisor rounds in integers: 50% is 50000000, times 510 plus
    // 100, over 200, which gives 127500000, or 127.5.
    return (value * 255 * 2 + 100) / 200;  // x 255 / 100, to the nearest
  }
  if (value > 255 * kPositionUnit) return std::nullopt;
  return value;
}

// The reverse of ParseTonePosition for positions that are not negative, without trailing zeros.
std::string PositionText(std::int64_t position) {
  std::string text = std::to_string(position / kPositionUnit);
  if (const std::int64_t rest = position % kPositionUnit; rest != 0) {
    // Adding the unit puts a 1 in front that holds the leading zeros, and substr drops it: a rest
    // of 50000 becomes "1050000", then "050000", then "05".
    std::string decimals = std::to_string(kPositionUnit + rest).substr(1);
    while (decimals.back() == '0') decimals.pop_back();
    text += "." + decimals;
  }
  return text;
}

// Reads "0:black,50,255:white", where the bare 50 is a colour hint. It fills a copy, so map is
// untouched on failure, and what the stops do not set is kept from map.
bool ParseToneStops(std::string_view text, ToneMap& map, std::string& error) {
  ToneMap parsed = map;
  parsed.count = 0;
  std::int64_t hint = -1;  // a bare position waiting for the stop after it; -1 for none
  std::string_view rest = text;
  while (!rest.empty()) {
    // A stop runs to the first comma after its colon; a hint, which has no
    // colon, to the first comma.
    const std::size_t colon = rest.find(':'), first = rest.find(',');
    // Searching from the colon tells the two apart. In "50,255:white" the comma comes before the
    // colon, so "50" is a hint.
    const std::size_t comma = first < colon ? first : rest.find(',', colon);
    std::string_view stop = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
    // Commas inside rgb(...) belong to the colour.
    if (stop.find('(') != std::string_view::npos && stop.find(')') == std::string_view::npos) {
      const std::size_t close = rest.find(')');
      if (close == std::string_view::npos) {
        error = "'" + std::string(text) + "' is not a map";
        return false;
      }
      // stop and rest are neighbours in text with one comma between them, so a longer view from
      // the same start rejoins them. For "0:rgb(1,2,3),255:white", stop is "0:rgb(1" and close is
      // 3, so its length becomes 7 + 1 + 3 + 1 = 12.
      stop = std::string_view(stop.data(), stop.size() + 1 + close + 1);
      // The min keeps substr in range when the closing parenthesis ends the text.
      rest = rest.substr(std::min(rest.size(), close + 2));
    }
    while (!stop.empty() && stop.front() == ' ') stop.remove_prefix(1);
    while (!stop.empty() && stop.back() == ' ') stop.remove_suffix(1);
    const std::size_t split = stop.find(':');
    const auto position = ParseTonePosition(stop.substr(0, split));
    // Something without a colon that starts with a digit, such as "300", was meant as a hint and
    // gets that message; a bare "red" gets the general one.
    if (!position && split == std::string_view::npos && !stop.empty() &&
        std::isdigit(static_cast<unsigned char>(stop.front()))) {
      error = "the colour hint '" + std::string(stop) +
              "' is not a position from 0 to 255 (or 0% to 100%)";
      return false;
    }
    if (!position) {
      error = "'" + std::string(stop) + "' is not POSITION:COLOUR with a position from 0 to 255";
      return false;
    }
    const std::string at = PositionText(*position);
    if (split == std::string_view::npos) {
      if (parsed.count == 0) {
        error =
            "the colour hint " + at + " comes before the first stop; a hint goes between two stops";
        return false;
      }
      if (hint >= 0) {
        error = "two colour hints in a row (" + PositionText(hint) + " then " + at +
                "); a hint goes between two stops";
        return false;
      }
      // Held back until the next stop is known, as it must lie before that one.
      hint = *position;
      continue;
    }
    // Checked before the new stop is written at index count.
    if (parsed.count == kMaxToneStops) {
      error = "more than " + std::to_string(kMaxToneStops) + " stops";
      return false;
    }
    Rgb colour;
    std::uint8_t alpha;
    if (!ParseColour(stop.substr(split + 1), colour, alpha, error)) return false;
    if (parsed.count > 0) {
      ToneStop& last = parsed.stops[parsed.count - 1];
      // Equal positions are allowed, which lets two colours meet in a hard edge.
      if (*position < PositionOf(last)) {
        error = "the positions must not go down (" + PositionText(PositionOf(last)) + " then " +
                at + ")";
        return false;
      }
      if (hint >= 0) {
        if (hint <= PositionOf(last) || hint >= *position) {
          error = "the colour hint " + PositionText(hint) + " is not between its stops (" +
                  PositionText(PositionOf(last)) + " and " + at + ")";
          return false;
        }
        // The hint belongs to the stop before it. Being strictly above that stop it is greater
        // than 0, so the 0 written into new stops can stand for no hint.
        last.hint = static_cast<std::uint32_t>(hint);
        hint = -1;
      }
    }
    // The position is stored in two parts: 127500000 becomes level 127 and 500000 millionths.
    parsed.stops[parsed.count++] = {static_cast<std::uint8_t>(*position / kPositionUnit), colour,
                                    static_cast<std::uint32_t>(*position % kPositionUnit), 0,
                                    alpha};
  }
  if (hint >= 0) {
    error = "the colour hint " + PositionText(hint) +
            " comes after the last stop; a hint goes between two stops";
    return false;
  }
  // Reached only with empty text, since a hint without a stop has been refused above.
  if (parsed.count == 0) {
    error = "no stop given";
    return false;
  }
  map = parsed;
  return true;
}

std::optional<std::uint8_t> ParseStrength(std::string_view text) {
  double percent;
  if (text.ends_with('%')) text.remove_suffix(1);
  // The first character must be a digit, which shuts out signs and ".5"; the % sign is optional.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
      !ParseNumber(text, "", percent) || !(percent >= 0 && percent <= 100))
    return std::nullopt;
  return StrengthOfPercent(percent);
}

namespace {

// The value named text in a table of names and values, and the name of a value.
template <typename T, std::size_t N>
std::optional<T> ValueNamed(const std::pair<std::string_view, T> (&names)[N],
                            std::string_view text) {
  T value;
  if (Named(names, text, value)) return value;
  return std::nullopt;
}
template <typename T, std::size_t N>
std::string_view NameOfValue(const std::pair<std::string_view, T> (&names)[N], T value) {
  // The first entry with the value wins, so where a value has several names the order of the table
  // decides.
  for (const auto& [name, each] : names)
    if (each == value) return name;
  // A value that is not in the table gets the first name rather than an empty one.
  return names[0].first;
}

}  // namespace

std::optional<ToneSpace> ParseToneSpace(std::string_view text) {
  return ValueNamed(kToneSpaceNames, text);
}

std::string_view ToneSpaceName(ToneSpace space) { return NameOfValue(kToneSpaceNames, space); }

std::string_view ToneBlendName(ToneBlend blend) { return NameOfValue(kToneBlendNames, blend); }

std::optional<Precision> ParsePrecision(std::string_view text) {
  return ValueNamed(kPrecisionNames, text);
}

std::string_view PrecisionName(Precision precision) {
  return NameOfValue(kPrecisionNames, precision);
}

// A finite number without a unit, negative ones included.
std::optional<double> ParseDecimal(std::string_view text) {
  double value;
  if (!ParseNumber(text, "", value)) return std::nullopt;
  return value;
}

// Both bounds are inclusive. The whole text must be digits: a sign, a trailing letter or a number
// too large for 64 bits gives null.
std::optional<std::uint64_t> ParseWholeNumber(std::string_view text, std::uint64_t least,
                                              std::uint64_t most) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  const auto [next, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || next != end || value < least || value > most) return std::nullopt;
  return value;
}

}  // namespace monocolor
