// The named maps designers reach for, in one table: the command's --preset
// and --list-presets, Python's preset= and presets(), the page and the npm
// package all read it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace monocolor {

// A named map: its name and the map as --stops takes it.
struct Preset {
  std::string_view name;
  std::string_view map;
  std::string_view about;  // a few words on what it looks like
};

// The one table of named maps: the command, Python, the page and the npm
// package all read it. Each map is written as --stops takes it, the CSS
// form where it mixes in a space other than sRGB.
inline constexpr Preset kPresets[] = {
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

// The presets' names, in the table's order, for the option that takes them.
inline constexpr auto kPresetNames = [] {
  std::array<std::string_view, std::size(kPresets)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kPresets[i].name;
  return names;
}();

}  // namespace monocolor
