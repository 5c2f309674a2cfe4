// The effect of the options of one file's work, for the command and Python
// alike.
#include <monocolor/imageio/image_file.h>
#include <monocolor/options.h>
#include <monocolor/pipeline/recolour.h>
#include <monocolor/user_values.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "gradient_file.h"

namespace monocolor {
namespace {

// Each is a row's place in kOptions and also its place in the given texts, so the two must keep
// the same order.
constexpr std::size_t kThreads = OptionIndex("--threads"), kQuality = OptionIndex("--quality"),
                      kSubsampling = OptionIndex("--subsampling"),
                      kPngCompression = OptionIndex("--png-compression"),
                      kPngPalette = OptionIndex("--png-palette"), kDepth = OptionIndex("--depth"),
                      kTiffCompression = OptionIndex("--tiff-compression"),
                      kFit = OptionIndex("--fit"), kBackground = OptionIndex("--background"),
                      kMaxPixels = OptionIndex("--max-pixels"), kFormat = OptionIndex("--format"),
                      kLossless = OptionIndex("--lossless"),
                      kProgressive = OptionIndex("--progressive"),
                      kAutoOrient = OptionIndex("--auto-orient"), kStrip = OptionIndex("--strip"),
                      kFrames = OptionIndex("--frames"),
                      kTiffPalette = OptionIndex("--tiff-palette"),
                      kGradient = OptionIndex("--gradient");

}  // namespace

// Returns empty text when all went well, else the first problem found. Settings are written as the
// checks go, so after a problem they hold a mix of new and earlier values and should not be used.
std::string ApplyFileOptions(const OptionTexts& given, OptionNaming naming, Settings& settings) {
  auto name = [&](std::size_t index) { return OptionName(kOptions[index], naming); };
  // The typed text, or the row's default when none was typed. The checks below therefore run on
  // defaults too, and a default that does not parse would be reported as if typed.
  auto text = [&](std::size_t index) {
    return given[index] ? std::string_view(*given[index]) : kOptions[index].defaultText;
  };
  // "'TEXT' is not NAMES", for a row that takes names.
  auto notNamed = [&](std::size_t index) {
    return name(index) + ": '" + std::string(text(index)) + "' is not " +
           OrList(kOptions[index].values);
  };
  // A whole number in the row's range, into value; false when it is not one.
  auto whole = [&](std::string_view digits, std::size_t index, auto& value) {
    // A text that does not parse leaves value untouched. The row's least and most must fit value's
    // own type, as the cast does not check.
    const auto parsed = ParseWholeNumber(digits, kOptions[index].least, kOptions[index].most);
    if (parsed) value = static_cast<std::remove_reference_t<decltype(value)>>(*parsed);
    return parsed.has_value();
  };
  auto notWhole = [&](std::size_t index) {
    return name(index) + ": '" + std::string(text(index)) + "' is not a whole number from " +
           std::to_string(kOptions[index].least) + " to " + std::to_string(kOptions[index].most);
  };

  PixelChoice pixels;
  if (std::string wrong = ApplyPixelOptions(given, naming, pixels); !wrong.empty()) return wrong;
  settings.bright = pixels.bright;
  settings.dark = pixels.dark;
  settings.tone = pixels.tone;
  settings.rawColours = pixels.rawColours;
  settings.precision = pixels.precision;
  // Comes after the pixel options because it replaces the tone they gave.
  if (given[kGradient]) {
    // What else makes the map's stops.
    constexpr std::size_t kStopsToo[] = {
        OptionIndex("--stops"),       OptionIndex("--preset"),     OptionIndex("--bright"),
        OptionIndex("--dark"),        OptionIndex("--mid"),        OptionIndex("--mid-point"),
        OptionIndex("--black-point"), OptionIndex("--white-point")};
    // Looks at what was typed, not at text(), so a default of one of these rows never counts as a
    // conflict.
    for (const std::size_t other : kStopsToo)
      if (given[other]) return name(kGradient) + " and " + name(other) + " cannot both be given";
    // The map begins as the tone of the pixel options, or a default one, and reaches settings only
    // once the file has been read.
    ToneMap map = pixels.tone.value_or(ToneMap{});
    std::string problem;
    if (!ReadGradientFile(*given[kGradient], map, problem)) return name(kGradient) + ": " + problem;
    settings.tone = map;
  }

  std::string problem;
  Rgb under;
  if (!ParseColour(text(kBackground), under, problem)) return name(kBackground) + ": " + problem;
  settings.encode.background = {under.r, under.g, under.b};
  // Without --threads the caller's own settings.threads stays, whatever default the row has.
  if (given[kThreads] && !whole(text(kThreads), kThreads, settings.threads))
    return notWhole(kThreads);
  // auto: each file's AutoQuality, the row's least to most otherwise.
  settings.autoQuality = text(kQuality) == "auto";
  // With auto, encode.jpegQuality keeps the value it came with, which RecolourJob later passes to
  // AutoQuality as the fallback.
  if (!settings.autoQuality && !whole(text(kQuality), kQuality, settings.encode.jpegQuality))
    return name(kQuality) + ": '" + std::string(text(kQuality)) +
           "' is not auto or a whole number from 1 to 100";
  if (!whole(text(kPngCompression), kPngCompression, settings.encode.pngCompression))
    return notWhole(kPngCompression);
  if (!Named(kPngPaletteNames, text(kPngPalette), settings.encode.pngPalette))
    return notNamed(kPngPalette);
  if (!Named(kTiffCompressionNames, text(kTiffCompression), settings.encode.tiffCompression))
    return notNamed(kTiffCompression);
  settings.encode.tiffPalette = FlagGiven(given, kTiffPalette);
  // Needs the compression parsed above; moved before it, this would test the earlier value.
  if (settings.encode.tiffPalette && settings.encode.tiffCompression == TiffCompression::Jpeg)
    return name(kTiffPalette) + ": JPEG compression cannot hold a palette; choose another " +
           name(kTiffCompression);
  if (!Named(kSubsamplingNames, text(kSubsampling), settings.encode.jpegSampling))
    return notNamed(kSubsampling);
  if (!Named(kDepthNames, text(kDepth), settings.depth)) return notNamed(kDepth);
  // An empty text means no box, and settings.fit stays as it was.
  if (const std::string_view fit = text(kFit); !fit.empty()) {
    // For 1920x1080, by is 4: the width is read from the first four characters and the height from
    // what follows the x. The test for npos comes first, so a text without an x is refused before
    // it is split.
    const std::size_t by = fit.find_first_of("xX");
    FitBox box;
    if (by == std::string_view::npos || !whole(fit.substr(0, by), kFit, box.width) ||
        !whole(fit.substr(by + 1), kFit, box.height))
      return name(kFit) + ": '" + std::string(fit) +
             "' is not a box such as 1920x1080, each side at least 1";
    // Assigned only when both sides have parsed, so a half-read box never gets here.
    settings.fit = box;
  }
  if (!whole(text(kMaxPixels), kMaxPixels, settings.maxPixels)) return notWhole(kMaxPixels);
  // Without a format the field is left alone, and when it is unset OutputFormat goes by the
  // output's extension or the input's format.
  if (const std::string_view format = text(kFormat); !format.empty()) {
    settings.format = FormatOfName(format);
    if (!settings.format)
      return name(kFormat) + ": '" + std::string(format) + "' is not " + FormatNameList();
  }
  // Flags have no text to parse, so nothing from here on can fail.
  settings.encode.lossless = FlagGiven(given, kLossless);
  settings.encode.progressive = FlagGiven(given, kProgressive);
  settings.autoOrient = FlagGiven(given, kAutoOrient);
  settings.strip = FlagGiven(given, kStrip);
  settings.frames = FlagGiven(given, kFrames);
  return "";
}

}  // namespace monocolor
