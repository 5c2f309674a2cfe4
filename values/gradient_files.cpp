#include <monocolor/gradient_files.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace monocolor {
namespace {

// GIMP's own tolerance for a segment of no length and a middle at an end.
constexpr double kEpsilon = 1e-10;
// How far apart one segment's end and the next one's start may be, as
// files written with six decimals leave them.
constexpr double kJoinSlack = 1e-6;
constexpr double kPi = 3.14159265358979323846;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  while (!(line = Trim(line)).empty()) {
    std::size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
    words.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return words;
}

// The blending's factor for pos within a segment whose middle is at middle,
// both as fractions of it.
double LinearFactor(double middle, double pos) {
  if (pos <= middle) return middle < kEpsilon ? 0 : 0.5 * pos / middle;
  pos -= middle;
  middle = 1 - middle;
  return middle < kEpsilon ? 1 : 0.5 + 0.5 * pos / middle;
}

double Factor(GgrBlend blend, double middle, double pos) {
  switch (blend) {
    case GgrBlend::Linear:
      return LinearFactor(middle, pos);
    case GgrBlend::Curved:
      return std::pow(pos, std::log(0.5) / std::log(std::max(middle, kEpsilon)));
    case GgrBlend::Sine:
      return (std::sin(-kPi / 2 + kPi * LinearFactor(middle, pos)) + 1) / 2;
    case GgrBlend::SphereIncreasing: {
      const double f = LinearFactor(middle, pos) - 1;
      return std::sqrt(1 - f * f);
    }
    case GgrBlend::SphereDecreasing: {
      const double f = LinearFactor(middle, pos);
      return 1 - std::sqrt(1 - f * f);
    }
    case GgrBlend::Step:
      return pos >= middle ? 1 : 0;
  }
  return 0;
}

struct Hsv {
  double h, s, v;
};

// GIMP's conversions, hue from 0 to 1 and 0 for a grey.
Hsv HsvOf(const std::array<double, 4>& c) {
  const double max = std::max({c[0], c[1], c[2]}), min = std::min({c[0], c[1], c[2]});
  const double delta = max - min;
  if (delta <= 0.0001) return {0, 0, max};
  double h;
  if (c[0] == max)
    h = (c[1] - c[2]) / delta + ((c[1] - c[2]) / delta < 0 ? 6 : 0);
  else if (c[1] == max)
    h = 2 + (c[2] - c[0]) / delta;
  else
    h = 4 + (c[0] - c[1]) / delta;
  return {h / 6, delta / max, max};
}

std::array<double, 3> RgbOf(Hsv hsv) {
  const double v = hsv.v, s = hsv.s;
  if (s == 0) return {v, v, v};
  // A hue of a turn or more, or below none, goes round; a wild file's
  // endless one is red's.
  double hue = std::isfinite(hsv.h) ? (hsv.h - std::floor(hsv.h)) * 6 : 0;
  if (!(hue < 6)) hue = 0;
  const int i = static_cast<int>(hue);
  const double f = hue - i;
  const double w = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  switch (i) {
    case 0:
      return {v, t, w};
    case 1:
      return {q, v, w};
    case 2:
      return {w, v, t};
    case 3:
      return {w, q, v};
    case 4:
      return {t, w, v};
    default:
      return {v, w, q};
  }
}

// The shortest decimal that reads back as x.
std::string Decimal(double x) {
  char text[32];
  for (int digits = 6; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    if (std::strtod(text, nullptr) == x) break;
  }
  return text;
}

}  // namespace

bool ParseGgr(std::string_view text, GgrGradient& gradient, std::string& error) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < text.size();) {  // no line after a last line end
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::size_t at = 0;
  const auto line = [&](std::size_t n) { return "line " + std::to_string(n + 1) + ": "; };
  if (lines.empty() || Trim(lines[0]) != "GIMP Gradient") {
    error = "not a GIMP gradient: it does not begin with \"GIMP Gradient\"";
    return false;
  }
  GgrGradient parsed;
  at = 1;
  if (at < lines.size() && Trim(lines[at]).starts_with("Name:")) {
    parsed.name = std::string(Trim(Trim(lines[at]).substr(5)));
    ++at;
  }
  if (at >= lines.size()) {
    error = line(at) + "the count of segments is missing";
    return false;
  }
  const auto count = ParseWholeNumber(Trim(lines[at]), 1, kMaxGgrSegments);
  if (!count) {
    error = line(at) + "'" + std::string(Trim(lines[at])) +
            "' is not a count of segments from 1 to " + std::to_string(kMaxGgrSegments);
    return false;
  }
  ++at;
  for (std::size_t n = 0; n < *count; ++n, ++at) {
    const std::string segment = "segment " + std::to_string(n + 1);
    if (at >= lines.size()) {
      error = "the file ends after " + std::to_string(n) + " of its " + std::to_string(*count) +
              " segments";
      return false;
    }
    const std::vector<std::string_view> words = Words(lines[at]);
    if (words.size() != 13 && words.size() != 15) {
      error = line(at) + segment + " has " + std::to_string(words.size()) +
              " numbers; a segment has 13 (or 15)";
      return false;
    }
    double v[11];
    for (int i = 0; i < 11; ++i) {
      const auto value = ParseDecimal(words[i]);
      if (!value) {
        error = line(at) + "'" + std::string(words[i]) + "' in " + segment + " is not a number";
        return false;
      }
      v[i] = *value;
    }
    const auto blend = ParseWholeNumber(words[11], 0, 5);
    const auto colouring = ParseWholeNumber(words[12], 0, 2);
    if (!blend) {
      error = line(at) + "the blending of " + segment + " is '" + std::string(words[11]) +
              "', not 0 to 5 (linear, curved, sine, sphere increasing, sphere decreasing, step)";
      return false;
    }
    if (!colouring) {
      error = line(at) + "the colouring of " + segment + " is '" + std::string(words[12]) +
              "', not 0 to 2 (RGB, HSV counter-clockwise, HSV clockwise)";
      return false;
    }
    for (std::size_t i = 13; i < words.size(); ++i)
      if (!ParseWholeNumber(words[i], 0, 4)) {
        error = line(at) + "the colour kind '" + std::string(words[i]) + "' of " + segment +
                " is not 0 to 4";
        return false;
      }
    GgrSegment s;
    s.left = v[0], s.middle = v[1], s.right = v[2];
    // Channels outside 0 to 1, which GIMP's own never hold, are held to
    // them: far outside, their differences are no numbers.
    for (int c = 0; c < 4; ++c) {
      s.leftColour[c] = std::clamp(v[3 + c], 0.0, 1.0);
      s.rightColour[c] = std::clamp(v[7 + c], 0.0, 1.0);
    }
    s.blend = static_cast<GgrBlend>(*blend);
    s.colouring = static_cast<GgrColouring>(*colouring);
    if (!(s.left >= -kJoinSlack && s.left <= s.middle && s.middle <= s.right &&
          s.right <= 1 + kJoinSlack)) {
      error = line(at) + segment + " does not have 0 <= left <= middle <= right <= 1";
      return false;
    }
    const double start = n == 0 ? 0 : parsed.segments.back().right;
    if (std::abs(s.left - start) > kJoinSlack) {
      error = line(at) + segment + " starts at " + Decimal(s.left) + ", not where " +
              (n == 0 ? std::string("the gradient starts (0)")
                      : "segment " + std::to_string(n) + " ends (" + Decimal(start) + ")");
      return false;
    }
    parsed.segments.push_back(s);
  }
  if (std::abs(parsed.segments.back().right - 1) > kJoinSlack) {
    error = "the last segment ends at " + Decimal(parsed.segments.back().right) + ", not at 1";
    return false;
  }
  for (; at < lines.size(); ++at)
    if (!Trim(lines[at]).empty()) {
      error = line(at) + "text after the last of the " + std::to_string(*count) + " segments";
      return false;
    }
  gradient = std::move(parsed);
  return true;
}

std::array<double, 4> GgrColourAt(const GgrGradient& gradient, double pos) {
  pos = std::clamp(pos, 0.0, 1.0);
  std::size_t i = 0;
  while (i + 1 < gradient.segments.size() && pos >= gradient.segments[i].right) ++i;
  const GgrSegment& s = gradient.segments[i];
  const double length = s.right - s.left;
  double middle = 0.5;
  if (length < kEpsilon) {
    pos = 0.5;
  } else {
    middle = (s.middle - s.left) / length;
    // Within the segment: a file's ends may miss 0 and 1 by what six
    // decimals leave, and the spheres take no square root of less than 0.
    pos = std::clamp((pos - s.left) / length, 0.0, 1.0);
  }
  const double f = Factor(s.blend, middle, pos);
  const std::array<double, 4>&a = s.leftColour, &b = s.rightColour;
  std::array<double, 4> out;
  for (int c = 0; c < 4; ++c) out[c] = a[c] + (b[c] - a[c]) * f;
  if (s.colouring == GgrColouring::Rgb) return out;
  Hsv from = HsvOf(a);
  const Hsv to = HsvOf(b);
  from.s += (to.s - from.s) * f;
  from.v += (to.v - from.v) * f;
  if (s.colouring == GgrColouring::HsvCounterClockwise) {
    if (from.h < to.h) {
      from.h += (to.h - from.h) * f;
    } else {
      from.h += (1 - (from.h - to.h)) * f;
      if (from.h > 1) from.h -= 1;
    }
  } else {
    if (to.h < from.h) {
      from.h -= (from.h - to.h) * f;
    } else {
      from.h -= (1 - (to.h - from.h)) * f;
      if (from.h < 0) from.h += 1;
    }
  }
  const std::array<double, 3> rgb = RgbOf(from);
  return {rgb[0], rgb[1], rgb[2], out[3]};
}

void GgrToneMap(const GgrGradient& gradient, ToneMap& map) {
  const auto level = [](double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  for (int y = 0; y < 256; ++y) {
    const std::array<double, 4> c = GgrColourAt(gradient, y / 255.0);
    map.stops[y] = {
        static_cast<std::uint8_t>(y), {level(c[0]), level(c[1]), level(c[2])}, 0, 0, level(c[3])};
  }
  map.count = 256;
  map.space = ToneSpace::Srgb;
}

std::string GgrText(const ToneMap& map, std::string_view name) {
  struct Point {
    double at;
    Rgb colour;
    std::uint8_t alpha;
  };
  // The ends of each segment, and its middle; a middle below 0 for half way.
  struct Span {
    Point from, to;
    double middle;
  };
  std::vector<Span> spans;
  const auto add = [&](Point from, Point to, double middle) {
    if (to.at > from.at) spans.push_back({from, to, middle});
  };
  const int count = std::clamp(map.count, 1, kMaxToneStops);
  // GIMP mixes colour and alpha apart where the map mixes them
  // premultiplied: a map with alpha, like one of another space, goes a
  // level at a time.
  if (map.space == ToneSpace::Srgb && !HasToneAlpha(map)) {
    const auto point = [&](int i, double at) { return Point{at, map.stops[i].colour, 255}; };
    const auto at = [&](int i) {
      return static_cast<double>(PositionOf(map.stops[i])) / (255.0 * kPositionUnit);
    };
    add(point(0, 0), point(0, at(0)), -1);
    for (int i = 0; i + 1 < count; ++i) {
      const std::uint32_t hint = map.stops[i].hint;
      add(point(i, at(i)), point(i + 1, at(i + 1)),
          hint == 0 ? -1 : hint / (255.0 * kPositionUnit));
    }
    add(point(count - 1, at(count - 1)), point(count - 1, 1), -1);
  } else {
    Rgb colours[256];
    std::uint8_t alphas[256];
    ToneTable(map, colours);
    ToneAlphaTable(map, alphas);
    for (int y = 0; y < 255; ++y)
      add({y / 255.0, colours[y], alphas[y]}, {(y + 1) / 255.0, colours[y + 1], alphas[y + 1]}, -1);
  }
  if (spans.empty()) {
    const Point only = {0, map.stops[0].colour, map.stops[0].alpha};
    add(only, {1, only.colour, only.alpha}, -1);
  }
  std::string line(name);  // the name is one line
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  std::string text = "GIMP Gradient\nName: " + line + "\n" + std::to_string(spans.size()) + "\n";
  const auto channels = [](const Point& p) {
    return Decimal(p.colour.r / 255.0) + " " + Decimal(p.colour.g / 255.0) + " " +
           Decimal(p.colour.b / 255.0) + " " + Decimal(p.alpha / 255.0);
  };
  for (const Span& s : spans) {
    const bool curved = s.middle >= 0;
    const double middle = curved ? s.middle : (s.from.at + s.to.at) / 2;
    text += Decimal(s.from.at) + " " + Decimal(middle) + " " + Decimal(s.to.at) + " " +
            channels(s.from) + " " + channels(s.to) + (curved ? " 1" : " 0") + " 0 0 0\n";
  }
  return text;
}

std::string CubeText(const ToneMap& map, int size, std::string_view title) {
  if (size < kLeastLutSize || size > kMostLutSize || ToneMapProblem(map) != nullptr) return {};
  const auto n = static_cast<std::size_t>(size);
  // At 16 bits, so that the lattice's points and their colours sit closer
  // to exact than 8 bits would put them.
  std::vector<std::uint16_t> samples(n * n * n * 3);
  const auto lattice = [&](std::size_t i) {
    return static_cast<std::uint16_t>((i * kMax16 * 2 + (n - 1)) / (2 * (n - 1)));
  };
  // The lattice in .cube order, red fastest, blue slowest: row b, column
  // g * size + r.
  std::size_t k = 0;
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t g = 0; g < n; ++g)
      for (std::size_t r = 0; r < n; ++r) {
        samples[k++] = lattice(r);
        samples[k++] = lattice(g);
        samples[k++] = lattice(b);
      }
  const ImageView16 view = {samples.data(), static_cast<std::int32_t>(n * n),
                            static_cast<std::int32_t>(n), static_cast<std::ptrdiff_t>(n * n * 3),
                            PixelLayout::RGB};
  if (!ToneMapImage16(view, map)) return {};
  std::string quoted(title);  // a title is one line between quotes
  std::replace_if(
      quoted.begin(), quoted.end(), [](char c) { return c == '"' || c == '\n' || c == '\r'; }, ' ');
  std::string text = "TITLE \"" + quoted + "\"\nLUT_3D_SIZE " + std::to_string(size) +
                     "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  text.reserve(text.size() + n * n * n * 27);
  // The 8-bit filter truncates where the 16-bit lattice barely does: the
  // sRGB mix and the strength's each leave it half a level under the exact
  // colour on average. The lattice sits as far under, so that a video
  // tool's interpolation of it lands on our 8-bit result on average.
  const double strength = map.strength / 255.0;
  // A blend mode's bytes are rounded to nearest: nothing under.
  const double under =
      map.blend != ToneBlend::Normal
          ? 0
          : ((map.space == ToneSpace::Srgb ? 0.5 * strength : 0) + (map.strength < 255 ? 0.5 : 0)) *
                kMax16 / 255;
  const auto value = [&](std::uint16_t sample) { return std::max(0.0, sample - under) / kMax16; };
  char line[40];
  for (std::size_t i = 0; i < samples.size(); i += 3) {
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", value(samples[i]), value(samples[i + 1]),
                  value(samples[i + 2]));
    text += line;
  }
  return text;
}

}  // namespace monocolor
