/*
 * Turns command-line text into colour and precision values, reporting text it cannot use through
 * the return value and leaving the caller's colour unchanged then.
 */
#include "user_values.h"

#include <charconv>

namespace monocolor {

bool ParseColour(std::string_view text, COLORREF& colour) {
  unsigned channels[3];
  if (text.find(',') != std::string_view::npos) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < 3; ++i) {
      // The end test comes first, so "1,2" fails here at i = 2 without reading past the text.
      if (i > 0 && (p == end || *p++ != ',')) return false;
      const auto [next, ec] = std::from_chars(p, end, channels[i]);
      // ec is tested first because a failed conversion leaves channels[i] unset.
      if (ec != std::errc() || next == p || next - p > 3 || channels[i] > 255) return false;
      p = next;
    }
    if (p != end) return false;
  } else {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
      const char* p = text.data() + 2 * i;
      const auto [next, ec] = std::from_chars(p, p + 2, channels[i], 16);
      // Conversion stops at the first non-hex character, so "1G" yields 1 and only the end check
      // refuses it.
      if (ec != std::errc() || next != p + 2) return false;
    }
  }
  colour = MakeColor(channels[0], channels[1], channels[2]);
  return true;
}

std::optional<Precision> ParsePrecision(std::string_view text) {
  if (text == "single") return Precision::Single;
  if (text == "double") return Precision::Double;
  if (text == "extended") return Precision::Extended;
  return std::nullopt;
}

}  // namespace monocolor
