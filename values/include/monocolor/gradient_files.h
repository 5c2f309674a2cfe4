// Maps to and from other programs' gradient files: GIMP's .ggr, and 3D LUTs
// (.cube) for video tools. Text in and text out; the caller reads and
// writes the files.
#pragma once

#include <monocolor/tone_map.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor {

// How a segment's colours blend, as a .ggr numbers them.
enum class GgrBlend { Linear, Curved, Sine, SphereIncreasing, SphereDecreasing, Step };
// How a segment's colours mix: the RGB numbers, or HSV with the hue going
// counter-clockwise (increasing) or clockwise (decreasing).
enum class GgrColouring { Rgb, HsvCounterClockwise, HsvClockwise };

// One segment, positions from 0 to 1 and channels (red, green, blue, alpha)
// from 0 to 1.
struct GgrSegment {
  double left = 0, middle = 0.5, right = 1;
  std::array<double, 4> leftColour = {0, 0, 0, 1}, rightColour = {1, 1, 1, 1};
  GgrBlend blend = GgrBlend::Linear;
  GgrColouring colouring = GgrColouring::Rgb;
};

struct GgrGradient {
  std::string name;
  std::vector<GgrSegment> segments;  // in order, from 0 to 1
};

// The most segments a .ggr read here may have.
inline constexpr std::size_t kMaxGgrSegments = 65536;

// A .ggr file's text: "GIMP Gradient", an optional "Name:" line, the count,
// and a line a segment (left, middle, right, the two colours' RGBA, the
// blending and the colouring, and optionally the two ends' colour kinds,
// whose stored colours are taken), channels held to 0 to 1. False with the
// line and the problem in error.
bool ParseGgr(std::string_view text, GgrGradient& gradient, std::string& error);

// The colour at pos (0 to 1) as GIMP evaluates the gradient: the segment
// holding pos (the later one at a boundary), pos and its middle as
// fractions of it, the blending's factor of those, and the colours mixed by
// it in RGB or HSV.
std::array<double, 4> GgrColourAt(const GgrGradient& gradient, double pos);

// A map of 256 stops, one at each level Y, of the colour and alpha at Y /
// 255 rounded to the nearest of 0 to 255 (as GIMP's gradient map samples
// it). Sets map's stops, count and space (sRGB), leaving its strength.
void GgrToneMap(const GgrGradient& gradient, ToneMap& map);

// The map as a .ggr named name: a segment between each two stops (and to
// 0 and 1 from the ends), linear, or curved with its middle at the stop's
// colour hint, which blend as the map does in sRGB; a map mixed in another
// space, or with alpha (which the map mixes premultiplied, GIMP apart), is
// a linear segment between each two levels' colours and alphas. The
// strength, blend, dither and equalize are not held.
std::string GgrText(const ToneMap& map, std::string_view name);

// The sizes of a 3D LUT that --lut-size takes.
inline constexpr int kLeastLutSize = 2, kMostLutSize = 128;

// The map, strength and all, as a .cube 3D LUT of size points on each
// axis: the result ToneMapImage gives each colour of the lattice, red
// changing fastest, as ffmpeg's lut3d and other video tools read it, each
// colour as far under the exact one as our 8-bit result's truncation puts
// it on average (half a level for the sRGB mix, half for the strength; none
// for a blend mode, which rounds); alpha, dither and equalize are not held;
// empty
// for a size outside kLeastLutSize to kMostLutSize or a map ToneMapProblem
// names.
std::string CubeText(const ToneMap& map, int size, std::string_view title);

}  // namespace monocolor
