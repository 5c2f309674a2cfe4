// Maps as users and other programs write them: --stops text in either form
// and GIMP gradients. Whatever is taken must be a map the filter applies,
// and a gradient taken must read back from the .ggr the map writes.
#include <monocolor/gradient_files.h>
#include <monocolor/gradients.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace monocolor;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ToneMap map;
  std::string error;
  if (ParseMap(text, map, error) && ToneMapProblem(map) != nullptr) __builtin_trap();
  GgrGradient gradient;
  if (!ParseGgr(text, gradient, error)) return 0;
  for (int i = 0; i <= 16; ++i) (void)GgrColourAt(gradient, i / 16.0);
  GgrToneMap(gradient, map);
  if (ToneMapProblem(map) != nullptr) __builtin_trap();
  GgrGradient back;
  if (!ParseGgr(GgrText(map, gradient.name), back, error)) __builtin_trap();
  return 0;
}
