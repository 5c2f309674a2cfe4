// What the page's WebAssembly module exports: the tone map over RGBA rows
// (of stops as numbers, or of the command's options as it reads them), the
// colour parser, the maps and presets, PNG's filtered rows and the byte
// buffers they work in. Plain values and
// offsets into the module's memory; web/monocolor.js wraps them.
#include <monocolor/gradients.h>
#include <monocolor/options.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_row.h>
#include <monocolor/user_values.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "../imageio/palette_index.h"

#define MONOCOLOR_EXPORT(name) extern "C" __attribute__((export_name(name)))

namespace monocolor {
namespace {

// Copies text, cut to fit, with its NUL into a buffer of capacity bytes.
void CopyText(std::string_view text, char* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace
}  // namespace monocolor

using namespace monocolor;

// Bytes in the module's memory for the page to fill; null when there is no
// room.
MONOCOLOR_EXPORT("allocate") void* Allocate(std::size_t bytes) { return std::malloc(bytes); }
MONOCOLOR_EXPORT("release") void Release(void* block) { std::free(block); }

// A colour in any form the command takes, as 0xRRGGBB; -1 when the text is
// not a colour, with the reason in error. With alpha null, a colour with an
// alpha is refused as --bright refuses it; else the forms of a colour stop
// are taken too (#RRGGBBAA, rgb(R G B / A), transparent) and its alpha
// (255 opaque) goes into alpha.
MONOCOLOR_EXPORT("parse_colour")
std::int32_t ParseColourText(const char* text, std::size_t length, char* error,
                             std::size_t errorCapacity, std::uint8_t* alpha) {
  Rgb colour;
  std::string problem;
  std::uint8_t opacity = 255;
  if (!(alpha == nullptr ? ParseColour(std::string_view(text, length), colour, problem)
                         : ParseColour(std::string_view(text, length), colour, opacity, problem))) {
    CopyText(problem, error, errorCapacity);
    return -1;
  }
  if (alpha != nullptr) *alpha = opacity;
  return static_cast<std::int32_t>(HexOf(colour));
}

// Strength from a percentage, as the command rounds it.
MONOCOLOR_EXPORT("strength_of_percent") std::int32_t StrengthOfPercentage(double percent) {
  return StrengthOfPercent(percent);
}

// Tone maps rows of RGBA pixels in place (alpha kept). stops holds count
// pairs of a position and a colour as 0xRRGGBB. precision: 0 single, 1
// double, 2 extended; kernel: what kernel_of_name gives. Null when done; else why not, and nothing
// has changed.
MONOCOLOR_EXPORT("tone_map_rgba")
const char* ToneMapRgba(std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                        const std::uint32_t* stops, std::int32_t count, std::int32_t strength,
                        std::int32_t precision, std::int32_t kernel) {
  if (count < 1 || count > kMaxToneStops) return "a tone map takes from 1 to 256 colour stops";
  if (strength < 0 || strength > 255) return "the strength is not from 0 to 255";
  if (precision < 0 || precision > static_cast<int>(Precision::Extended))
    return "no such precision";
  if (kernel < 0 || kernel > static_cast<int>(Kernel::WASM)) return "no such row kernel";
  ToneMap map;
  map.count = count;
  for (int i = 0; i < count; ++i) {
    if (stops[2 * i] > 255) return "a colour stop's position is not from 0 to 255";
    map.stops[i] = {static_cast<std::uint8_t>(stops[2 * i]), RgbFromHex(stops[2 * i + 1])};
  }
  map.strength = static_cast<std::uint8_t>(strength);
  if (const char* problem = ToneMapProblem(map)) return problem;
  if (width <= 0 || height <= 0) return "the picture has no pixels";
  // Row offsets are 32-bit here.
  if (height > PTRDIFF_MAX / (std::int64_t{width} * 4))
    return "the picture is too large for the filter's memory";
  const ImageView view{pixels, width, height, std::ptrdiff_t{width} * 4, PixelLayout::RGBA};
  const TwoToneOptions options{static_cast<Precision>(precision), static_cast<Kernel>(kernel), 1};
  return ToneMapImage(view, map, options) ? nullptr : "the picture has no pixels";
}

// The kernel KernelName names ("auto", "scalar", "wasm", ...), for
// tone_map_rgba; -1 for a name that is none.
MONOCOLOR_EXPORT("kernel_of_name")
std::int32_t KernelOfNameText(const char* text, std::size_t length) {
  Kernel kernel;
  return KernelOfName(std::string_view(text, length), kernel) ? static_cast<std::int32_t>(kernel)
                                                              : -1;
}

// The name of the row kernel Auto runs here.
MONOCOLOR_EXPORT("kernel_name") const char* AutoKernelName() {
  return KernelName(ResolveKernel(Kernel::Auto));
}

// The map's (tone_map_new's) colour of each luminance from 0 to 255, three bytes each, into
// colours (768 bytes); returns how many of them differ, in the order the
// command's palette lists them (first seen from luminance 0 up), written
// from palette (768 bytes) on. alphas, unless null, gets the map's alpha of
// each luminance (256 bytes, 255 opaque).
MONOCOLOR_EXPORT("map_colours")
std::int32_t MapColours(const ToneMap* map, std::uint8_t* colours, std::uint8_t* palette,
                        std::uint8_t* alphas) {
  Rgb table[256];
  ToneTable(*map, table);
  if (alphas != nullptr) {
    std::uint8_t opacities[256];
    ToneAlphaTable(*map, opacities);
    std::memcpy(alphas, opacities, 256);
  }
  std::int32_t count = 0;
  for (int y = 0; y < 256; ++y) {
    const std::uint8_t rgb[3] = {table[y].r, table[y].g, table[y].b};
    std::memcpy(colours + 3 * y, rgb, 3);
    bool seen = false;
    for (std::int32_t i = 0; i < count && !seen; ++i)
      seen = std::memcmp(palette + 3 * i, rgb, 3) == 0;
    if (!seen) std::memcpy(palette + 3 * count++, rgb, 3);
  }
  return count;
}

namespace monocolor {
namespace {

std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row of n bytes (bpp a pixel) filtered the way whose bytes, taken as
// signed, sum smallest (libpng's guess at what deflates best), its filter
// byte first, into out (n + 1 bytes); scratch holds 5 x n bytes.
void FilterRow(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp,
               std::uint8_t* scratch, std::uint8_t* out) {
  std::uint64_t best = UINT64_MAX;
  int chosen = 0;
  for (int f = 0; f < 5; ++f) {
    std::uint8_t* c = scratch + f * n;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= static_cast<std::size_t>(bpp) ? cur[i - bpp] : 0;
      const int b = prev != nullptr ? prev[i] : 0;
      const int d = i >= static_cast<std::size_t>(bpp) && prev != nullptr ? prev[i - bpp] : 0;
      const int predicted = f == 0   ? 0
                            : f == 1 ? a
                            : f == 2 ? b
                            : f == 3 ? (a + b) >> 1
                                     : Paeth(a, b, d);
      c[i] = static_cast<std::uint8_t>(cur[i] - predicted);
      sum += std::abs(static_cast<std::int8_t>(c[i]));
    }
    if (sum < best) {
      best = sum;
      chosen = f;
    }
  }
  out[0] = static_cast<std::uint8_t>(chosen);
  std::memcpy(out + 1, scratch + chosen * n, n);
}

}  // namespace
}  // namespace monocolor

// PNG's filtered image data (before deflate) of RGBA pixels into out, which
// holds height x (1 + width x 4) bytes, for the page's PNG, and its colour
// type into type: with count palette colours (three bytes each) an opaque
// picture of those colours alone as their indices (type 3), as the command
// writes the map's colours, unfiltered or (filtered not 0) each row filtered
// its best way; else RGB (2) for an opaque picture,
// RGBA (6) for one that is not, each row filtered its best way. Returns the
// bytes written, 0 when memory ran out.
MONOCOLOR_EXPORT("png_rows")
std::size_t PngRowsOf(const std::uint8_t* rgba, std::int32_t width, std::int32_t height,
                      const std::uint8_t* palette, std::int32_t count, std::int32_t filtered,
                      std::uint8_t* out, std::int32_t* type) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t w = static_cast<std::size_t>(width),
                    pixels = w * static_cast<std::size_t>(height);
  bool opaque = true;
  for (std::size_t i = 0; i < pixels && opaque; ++i) opaque = rgba[4 * i + 3] == 255;
  std::uint8_t* at = out;
  if (opaque && count > 0 && count <= 256) {
    std::array<std::array<std::uint8_t, 3>, 256> colours;
    for (std::int32_t i = 0; i < count; ++i) std::memcpy(colours[i].data(), palette + 3 * i, 3);
    const PaletteIndex index(std::span(colours.data(), static_cast<std::size_t>(count)));
    bool all = true;
    for (std::int32_t y = 0; y < height && all; ++y) {
      const std::uint8_t* p = rgba + 4 * w * y;
      *at++ = 0;
      for (std::size_t x = 0; x < w && all; ++x, p += 4) all = index.Find(p[0], p[1], p[2], *at++);
    }
    if (all) {
      *type = 3;
      if (!filtered) return static_cast<std::size_t>(at - out);
      // Each row's indices filtered in place, from the last row up.
      std::uint8_t* scratch = static_cast<std::uint8_t*>(std::malloc(6 * w));
      if (scratch == nullptr) return 0;
      for (std::int32_t y = height - 1; y >= 0; --y) {
        std::uint8_t* row = out + (w + 1) * y;
        std::memcpy(scratch + 5 * w, row + 1, w);
        FilterRow(scratch + 5 * w, y > 0 ? row - w : nullptr, w, 1, scratch, row);
      }
      std::free(scratch);
      return static_cast<std::size_t>(at - out);
    }
    at = out;
  }
  const int channels = opaque ? 3 : 4;
  *type = opaque ? 2 : 6;
  const std::size_t n = w * channels;
  std::uint8_t* rows = static_cast<std::uint8_t*>(std::malloc(7 * n));
  if (rows == nullptr) return 0;
  std::uint8_t *cur = rows, *prev = rows + n, *scratch = rows + 2 * n;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* p = rgba + 4 * w * y;
    for (std::size_t x = 0; x < w; ++x) std::memcpy(cur + x * channels, p + 4 * x, channels);
    FilterRow(cur, y > 0 ? prev : nullptr, n, channels, scratch, at);
    at += n + 1;
    std::swap(cur, prev);
  }
  std::free(rows);
  return static_cast<std::size_t>(at - out);
}

// The options of the colours and the tone map, as OptionsJson writes them
// (monocolor/options.h: name, keyword, type, value names, range, default,
// help), for the page and the npm package to read rather than copy: copied,
// cut to fit, with its NUL into buffer; its length in bytes, without the NUL,
// so that a buffer too small can be asked for again at that length plus one.
MONOCOLOR_EXPORT("options_json")
std::size_t PixelOptionsJson(char* buffer, std::size_t capacity) {
  const std::string json = OptionsJson(OptionScope::Pixels);
  CopyText(json, buffer, capacity);
  return json.size();
}

// A tone map in the module's memory, for tone_map_of_options to fill and
// tone_map_apply to apply: white to black until then. Freed with release;
// null when there is no room.
MONOCOLOR_EXPORT("tone_map_new") ToneMap* NewToneMap() {
  void* block = std::malloc(sizeof(ToneMap));
  return block == nullptr ? nullptr : new (block) ToneMap{};
}

// The map and the precision the pixels' rows ask for, read as the command and
// Python read them (ApplyPixelOptions): count entries of four words each,
// the row's name ("--mid-point") and its length, its text and the text's
// length; rows not given take their defaults. -1 with the problem in error,
// naming options by their Python keywords, when they are refused.
MONOCOLOR_EXPORT("tone_map_of_options")
std::int32_t ToneMapOfOptions(ToneMap* map, std::int32_t* precision, const std::uint32_t* entries,
                              std::int32_t count, char* error, std::size_t errorCapacity) {
  auto text = [&](std::int32_t i, int word) {
    return std::string_view(
        reinterpret_cast<const char*>(static_cast<std::uintptr_t>(entries[4 * i + word])),
        entries[4 * i + word + 1]);
  };
  OptionTexts given;
  for (std::int32_t i = 0; i < count; ++i) {
    const OptionRow* row = FindOption(text(i, 0));
    if (row == nullptr || row->scope != OptionScope::Pixels) {
      CopyText(std::string(text(i, 0)) + " is no option of the pixels", error, errorCapacity);
      return -1;
    }
    given[static_cast<std::size_t>(row - kOptions)] = std::string(text(i, 2));
  }
  PixelChoice choice;
  if (const std::string problem = ApplyPixelOptions(given, OptionNaming::Python, choice);
      !problem.empty()) {
    CopyText(problem, error, errorCapacity);
    return -1;
  }
  *map = choice.tone ? *choice.tone : TwoToneMap(choice.bright, choice.dark);
  *precision = static_cast<std::int32_t>(choice.precision);
  return 0;
}

// Recolours rows of RGBA pixels of depth bits a channel (8, or 16 in the
// machine's byte order) in place, alpha kept, as the command does. Null when
// done; else why not, and nothing has changed.
MONOCOLOR_EXPORT("tone_map_apply")
const char* ApplyToneMap(const ToneMap* map, void* pixels, std::int32_t width, std::int32_t height,
                         std::int32_t depth, std::int32_t precision, std::int32_t kernel) {
  if (depth != 8 && depth != 16) return "the pixels are not of 8 or 16 bits a channel";
  if (precision < 0 || precision > static_cast<int>(Precision::Extended))
    return "no such precision";
  if (kernel < 0 || kernel > static_cast<int>(Kernel::WASM)) return "no such row kernel";
  if (const char* problem = ToneMapProblem(*map)) return problem;
  if (width <= 0 || height <= 0) return "the picture has no pixels";
  const std::int64_t rowBytes = std::int64_t{width} * 4 * (depth / 8);
  // Row offsets are 32-bit here.
  if (height > PTRDIFF_MAX / rowBytes) return "the picture is too large for the filter's memory";
  const ImageView view{static_cast<std::uint8_t*>(pixels), width, height,
                       static_cast<std::ptrdiff_t>(rowBytes), PixelLayout::RGBA};
  const TwoToneOptions options{static_cast<Precision>(precision), static_cast<Kernel>(kernel), 1};
  return ToneMapImageOfDepth(view, depth, *map, options) ? nullptr : "the picture has no pixels";
}

// The presets as JSON (PresetsJson): copied, cut to fit, with its NUL into
// buffer; its length in bytes without the NUL, as options_json's.
MONOCOLOR_EXPORT("presets_json") std::size_t PresetsJsonText(char* buffer, std::size_t capacity) {
  const std::string json = PresetsJson();
  CopyText(json, buffer, capacity);
  return json.size();
}

// A map as --stops takes it (POSITION:COLOUR,... or a CSS linear-gradient())
// into stops: a triple a stop of its position in millionths of a level, its
// colour as 0xRRGGBB and its hint in millionths (0 for none), room for 256;
// space gets 0 to 3 (srgb, linear, oklab, oklch), what the map names or 0;
// alphas, unless null, each stop's alpha (a byte a stop, 255 opaque). The
// count of stops; -1 with the reason in error.
MONOCOLOR_EXPORT("parse_map")
std::int32_t ParseMapText(const char* text, std::size_t length, std::uint32_t* stops,
                          std::int32_t* space, char* error, std::size_t errorCapacity,
                          std::uint8_t* alphas) {
  ToneMap map;
  std::string problem;
  if (!ParseMap(std::string_view(text, length), map, problem)) {
    CopyText(problem, error, errorCapacity);
    return -1;
  }
  for (int i = 0; i < map.count; ++i) {
    stops[3 * i] = static_cast<std::uint32_t>(PositionOf(map.stops[i]));
    stops[3 * i + 1] = HexOf(map.stops[i].colour);
    stops[3 * i + 2] = map.stops[i].hint;
    if (alphas != nullptr) alphas[i] = map.stops[i].alpha;
  }
  *space = static_cast<std::int32_t>(map.space);
  return map.count;
}
