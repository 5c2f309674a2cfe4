#include <monocolor/gradients.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <vector>

namespace monocolor {
namespace {

// The one table of named maps: the command, Python, the page and the npm
// package all read it. Each map is written as --stops takes it, the CSS
// form where it mixes in a space other than sRGB.
constexpr Preset kPresets[] = {
    {"sepia", "0:#1e1209,128:#8a6542,255:#f6ead2", "warm brown toning of an old print"},
    {"cyanotype", "0:#071a33,140:#2f6c9e,255:#eef4f6", "the Prussian blue of a sun print"},
    {"selenium", "0:#1b1216,120:#6a5560,255:#f3efea",
     "cool purple-brown shadows, neutral highlights"},
    {"platinum", "0:#241c17,128:#8c8070,255:#f4eee2", "soft warm greys of a platinum print"},
    {"gold-tone", "0:#14100a,110:#6e5426,200:#d4b77a,255:#fff8e6", "split-toned warm gold"},
    {"noir", "0:#000000,96,255:#f2f2f2", "hard black and white, shadows pulled down"},
    {"infrared", "0:#12000a,30%:#6b0f3a,60%:#e2457a,255:#fff2f4",
     "false-colour infrared film: dark reds to pink-white"},
    {"thermal", "0:#000000,20%:#2c0a6b,40%:#9e1f7c,60%:#e5482b,80%:#ffa61a,255:#ffffdc",
     "a heat camera's black, violet, red, orange, yellow, white"},
    {"night-vision", "0:#000800,50%:#1c8a26,255:#d6ffc4", "image-intensifier green"},
    {"neon-pop", "0:#1a145e,255:#f2399f", "a music service's deep blue and hot pink"},
    {"lagoon", "0:#0d2440,255:#3fe8c6", "navy shadows, aqua highlights"},
    {"citrus", "0:#361057,255:#e2f54c", "a magazine cover's violet and lime"},
    {"ember", "0:#190400,140:#b3321a,255:#ffd27a", "glowing coals"},
    {"sunset", "linear-gradient(in oklab, #2b0b4f, #e0405a 50%, #ffd470)",
     "violet, coral and gold, mixed in OKLab"},
    {"aurora", "linear-gradient(in oklch, #10284f, #1fc79a 55%, #f3f6c8)",
     "night blue through green to pale light, mixed in OKLCH"},
    {"cobalt", "linear-gradient(in oklab, #08164a, #f3f6ff)", "deep blue to cool white"},
};

}  // namespace

std::span<const Preset> Presets() { return kPresets; }

const Preset* FindPreset(std::string_view name) {
  for (const Preset& p : kPresets)
    if (std::equal(p.name.begin(), p.name.end(), name.begin(), name.end(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        }))
      return &p;
  return nullptr;
}

std::string PresetsJson() {
  const auto quoted = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string json = "[";
  for (const Preset& p : kPresets)
    json += std::string(json.size() > 1 ? ", " : "") + "{\"name\": " + quoted(p.name) +
            ", \"map\": " + quoted(p.map) + ", \"about\": " + quoted(p.about) + "}";
  return json + "]";
}

bool ApplyPreset(std::string_view name, ToneMap& map, std::string& error) {
  const Preset* preset = FindPreset(name);
  if (preset == nullptr) {
    std::vector<std::string_view> names;
    for (const Preset& p : kPresets) names.push_back(p.name);
    error = "no preset '" + std::string(name) + "'";
    if (const std::string_view near = NearestName(name, names); !near.empty())
      error += "; did you mean " + std::string(near) + "?";
    else
      error += "; --list-presets lists them";
    return false;
  }
  ToneMap parsed = map;
  parsed.space = ToneSpace::Srgb;
  if (!ParseMap(preset->map, parsed, error)) return false;
  map = parsed;
  return true;
}

}  // namespace monocolor
