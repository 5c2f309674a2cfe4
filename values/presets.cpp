/*
 * Looks presets up by name in kPresets, lists them as JSON and applies one to a tone map. Applying
 * hands the preset's map text to ParseMap and works on a copy, so the caller's map changes only on
 * success; an unknown name gives an error that suggests the nearest preset name when there is one.
 */
#include <monocolor/gradients.h>
#include <monocolor/presets.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <cctype>

namespace monocolor {

std::span<const Preset> Presets() { return kPresets; }

// The four-iterator std::equal compares lengths too, so a mere prefix does not match. The pointer
// is into kPresets; null when no name fits.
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
  std::optional<ToneSpace> named;
  return ApplyPreset(name, map, named, error);
}

bool ApplyPreset(std::string_view name, ToneMap& map, std::optional<ToneSpace>& named,
                 std::string& error) {
  const Preset* preset = FindPreset(name);
  if (preset == nullptr) {
    error = "no preset '" + std::string(name) + "'";
    if (const std::string_view near = NearestName(name, kPresetNames); !near.empty())
      error += "; did you mean " + std::string(near) + "?";
    else
      error += "; --list-presets lists them";
    return false;
  }
  // The space goes back to sRGB, so that one set by an earlier map does not carry over.
  ToneMap parsed = map;
  parsed.space = ToneSpace::Srgb;
  if (!ParseMap(preset->map, parsed, named, error)) return false;
  map = parsed;
  return true;
}

}  // namespace monocolor
