// The two-tone filter as a frei0r effect, for ffmpeg (-vf frei0r=monocolor),
// GStreamer (frei0r-filter-monocolor) and other video programs.
//
// Frames are RGBA8888, width * 4 bytes a row with no padding, as frei0r
// defines them; alpha is kept. A stops string that does not parse is said on
// standard error (frei0r has no other way to tell the host) and frames pass
// through unchanged until a good one is set.
#include <monocolor/gradients.h>
#include <monocolor/tone_map.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

// The entry points, declared in C by the header, are all the module shows.
extern "C" {
#pragma GCC visibility push(default)
#include <frei0r.h>
#pragma GCC visibility pop
}

namespace monocolor {
namespace {

enum Param { kBright, kDark, kStops, kStrength, kParamCount };

struct Instance {
  unsigned width = 0, height = 0;
  f0r_param_color_t bright{1, 1, 1}, dark{0, 0, 0};
  std::string stops;
  double strength = 1;
  ToneMap map;        // from the four above
  bool valid = true;  // false while the stops do not parse
  int threads = 1;
};

// A frei0r colour channel, 0 to 1, as the byte it was made from.
std::uint8_t Byte(float channel) {
  if (!(channel > 0)) return 0;  // and not a number ("nan/0/0" reaches here from ffmpeg)
  return static_cast<std::uint8_t>(std::lround(std::min(channel, 1.0f) * 255));
}

Rgb ColourOf(const f0r_param_color_t& c) { return {Byte(c.r), Byte(c.g), Byte(c.b)}; }

// The map the parameters ask for, as the command builds it from --bright,
// --dark, --stops and --strength (stops, when given, win over the colours).
void Update(Instance& in) {
  ToneMap map = TwoToneMap(ColourOf(in.bright), ColourOf(in.dark));
  std::string problem;
  in.valid = in.stops.empty() || ParseMap(in.stops, map, problem);
  if (!in.valid)
    std::fprintf(stderr, "monocolor: stops: %s; frames pass through unchanged\n", problem.c_str());
  // strength is 0 to 1: the percentage 100 x strength, to six decimals, so
  // that 0.7 is --strength 70 however 0.7 x 100 rounds.
  map.strength = StrengthOfPercent(std::round(in.strength * 1e8) / 1e6);
  in.map = map;
}

}  // namespace
}  // namespace monocolor

using monocolor::Instance;

int f0r_init() { return 1; }
void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "monocolor";
  info->author = "monocolor";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 0;
  info->minor_version = 1;
  info->num_params = monocolor::kParamCount;
  info->explanation =
      "Two-tone: each pixel's luminance picks a blend between a bright and a dark colour, "
      "or a colour along a map of stops";
}

void f0r_get_param_info(f0r_param_info_t* info, int index) {
  static const f0r_param_info_t params[] = {
      {"bright", F0R_PARAM_COLOR, "the colour for white"},
      {"dark", F0R_PARAM_COLOR, "the colour for black"},
      {"stops", F0R_PARAM_STRING,
       "the whole map as POSITION:COLOUR,... (0:#201040,96:#b03060,255:#ffe0a0); "
       "empty for the two colours"},
      {"strength", F0R_PARAM_DOUBLE, "how much of the new colour, 0 to 1"},
  };
  if (index >= 0 && index < monocolor::kParamCount) *info = params[index];
}

f0r_instance_t f0r_construct(unsigned width, unsigned height) {
  if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX) return nullptr;
  auto* in = new (std::nothrow) Instance;
  if (!in) return nullptr;
  in->width = width;
  in->height = height;
  in->threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
  monocolor::Update(*in);
  return in;
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto& in = *static_cast<Instance*>(instance);
  switch (index) {
    case monocolor::kBright:
      in.bright = *static_cast<const f0r_param_color_t*>(param);
      break;
    case monocolor::kDark:
      in.dark = *static_cast<const f0r_param_color_t*>(param);
      break;
    case monocolor::kStops: {
      const char* text = *static_cast<const f0r_param_string*>(param);
      in.stops = text ? text : "";
      break;
    }
    case monocolor::kStrength:
      in.strength = *static_cast<const f0r_param_double*>(param);
      break;
    default:
      return;
  }
  monocolor::Update(in);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  auto& in = *static_cast<Instance*>(instance);
  switch (index) {
    case monocolor::kBright:
      *static_cast<f0r_param_color_t*>(param) = in.bright;
      break;
    case monocolor::kDark:
      *static_cast<f0r_param_color_t*>(param) = in.dark;
      break;
    case monocolor::kStops:
      // The host must not free it; it lives as long as the instance's value.
      *static_cast<f0r_param_string*>(param) = in.stops.data();
      break;
    case monocolor::kStrength:
      *static_cast<f0r_param_double*>(param) = in.strength;
      break;
  }
}

void f0r_update(f0r_instance_t instance, double, const std::uint32_t* inframe,
                std::uint32_t* outframe) {
  const auto& in = *static_cast<Instance*>(instance);
  const std::size_t bytes = std::size_t{in.width} * in.height * 4;
  if (outframe != inframe) std::memcpy(outframe, inframe, bytes);
  if (!in.valid) return;
  monocolor::TwoToneOptions options;
  options.threads = in.threads;
  const monocolor::ImageView view{
      reinterpret_cast<std::uint8_t*>(outframe), static_cast<std::int32_t>(in.width),
      static_cast<std::int32_t>(in.height), static_cast<std::ptrdiff_t>(in.width) * 4,
      monocolor::PixelLayout::RGBA};
  (void)monocolor::ToneMapImage(view, in.map, options);
}
