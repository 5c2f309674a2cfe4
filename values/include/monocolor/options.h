// The options of every front end in one table: the command's parser and
// --help, Python's keywords and stubs, the docs' tables and the page's
// controls (through OptionsJson) are read from it.
//
// How to add an option:
//  1. Add its row to kOptions below, in the place --help shows it (the rows
//     with values first, then the flags), one designated initialiser a row:
//     name, letter, keyword, type, values, least/most, the default as
//     typed, help, scope. The value names come from a name table (say
//     kDepthNames), never typed again.
//  2. Add its effect where the settings it changes live, reading its text
//     with OptionIndex("--name"):
//     - Pixels rows (the colours and the tone map, also the page's and
//       Python's two_tone/tone_map): ApplyPixelOptions in values/options.cpp;
//     - File rows (one file's work, also Python's recolour_file):
//       ApplyFileOptions in pipeline/options.cpp;
//     - Command rows (the batch, its names, the terminal): ApplyCommandOptions
//       in cli/monocolor.cpp.
//     A check across options ("--stops and --mid cannot both be given")
//     goes in the effect of the later one, once.
//  3. A line in docs/command.md's table of options (tests/options_test.cpp
//     checks that the table names every row and no other).
//  4. Python: a File or Pixels row's keyword is a keyword of recolour_file
//     (a Pixels row's also of two_tone and tone_map) by itself, its value
//     turned into the command's text by the row's type (OptionText in
//     python/src/module.cpp, which a new type needs a branch of); write its
//     stubs with python/make_stubs.py once the package is installed.
// Its problems are words naming the option by OptionName, so that the
// command says --tiff-compression and Python tiff_compression.
#pragma once

#include <monocolor/gradient_files.h>
#include <monocolor/presets.h>
#include <monocolor/rgb.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_pass.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace monocolor {

// The names the options give values by. Those of the encoders' choices are
// each the value of its place (TiffCompression, JpegSampling); the others
// pair each name with its value.
inline constexpr std::string_view kTiffCompressionNames[] = {"none", "lzw", "deflate", "zstd",
                                                             "jpeg"};
inline constexpr std::string_view kSubsamplingNames[] = {"auto", "444", "422", "420"};
inline constexpr std::pair<std::string_view, int> kDepthNames[] = {
    {"8", 8}, {"16", 16}, {"input", 0}};
inline constexpr std::pair<std::string_view, ToneSpace> kToneSpaceNames[] = {
    {"srgb", ToneSpace::Srgb},
    {"linear", ToneSpace::Linear},
    {"oklab", ToneSpace::Oklab},
    {"oklch", ToneSpace::Oklch}};
inline constexpr std::pair<std::string_view, ToneBlend> kToneBlendNames[] = {
    {"normal", ToneBlend::Normal},        {"multiply", ToneBlend::Multiply},
    {"screen", ToneBlend::Screen},        {"overlay", ToneBlend::Overlay},
    {"soft-light", ToneBlend::SoftLight}, {"hard-light", ToneBlend::HardLight},
    {"color", ToneBlend::Color},          {"luminosity", ToneBlend::Luminosity}};
inline constexpr std::pair<std::string_view, Precision> kPrecisionNames[] = {
    {"single", Precision::Single},
    {"double", Precision::Double},
    {"extended", Precision::Extended}};
// --colour-space: srgb turns the colours into the picture's profile, image
// takes them as they are.
inline constexpr std::pair<std::string_view, bool> kColourSpaceNames[] = {{"srgb", false},
                                                                          {"image", true}};
// --png-palette: auto gives a palette where the pixels allow it.
inline constexpr std::pair<std::string_view, bool> kPngPaletteNames[] = {{"auto", true},
                                                                         {"never", false}};

// The names of a table of names and values, in its order.
template <auto& kTable>
inline constexpr auto kNamesOf = [] {
  std::array<std::string_view, std::size(kTable)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kTable[i].first;
  return names;
}();

// The value named text: of its place in a table of names, or paired with it.
template <typename T, std::size_t N>
bool Named(const std::string_view (&names)[N], std::string_view text, T& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == names[i]) {
      value = static_cast<T>(i);
      return true;
    }
  }
  return false;
}
template <typename T, std::size_t N>
bool Named(const std::pair<std::string_view, T> (&names)[N], std::string_view text, T& value) {
  for (const auto& [name, named] : names) {
    if (text == name) {
      value = named;
      return true;
    }
  }
  return false;
}

// "a, b or c", as messages list the names an option takes.
std::string OrList(std::span<const std::string_view> names);

// Where an option applies; each takes in those before it.
enum class OptionScope {
  Command,  // the command alone: its batches, names, terminal
  File,     // one file's work: also Python's recolour_file
  Pixels,   // the colours and the tone map: also two_tone, tone_map, the page
};

struct OptionRow {
  std::string_view name = {};     // the command's long name, "--bright"
  char letter = 0;                // its short one, 'o' for -o; 0 for none
  std::string_view keyword = {};  // Python's, "bright"; empty where Python has none
  // What the value is, as --help names it (COLOUR, N, ...); empty for a
  // flag, which takes none.
  std::string_view type = {};
  std::span<const std::string_view> values = {};  // the names it takes, if it takes names
  // The range of a number it takes (of each side of a WxH), when most > 0.
  std::uint64_t least = 0, most = 0;
  // The value it has when not given, as typed; empty for none.
  std::string_view defaultText = {};
  // A default that depends on the machine, in words ("all cores"); the
  // command's --help adds what it is there.
  std::string_view machineDefault = {};
  // --help shows the default beside the type (COLOUR=#FFFFFF); false where
  // the help says it in its words.
  bool showDefault = false;
  std::string_view help = {};  // one paragraph, as --help wraps it
  OptionScope scope = OptionScope::Command;
};

// clang-format off
inline constexpr OptionRow kOptions[] = {
    {.name = "--bright", .keyword = "bright", .type = "COLOUR",
     .defaultText = "#FFFFFF", .showDefault = true,
     .help = "colour for white (colour forms below)",
     .scope = OptionScope::Pixels},
    {.name = "--dark", .keyword = "dark", .type = "COLOUR",
     .defaultText = "#000000", .showDefault = true,
     .help = "colour for black",
     .scope = OptionScope::Pixels},
    {.name = "--mid", .keyword = "mid", .type = "COLOUR",
     .help = "colour for the middle grey (a stop at --mid-point)",
     .scope = OptionScope::Pixels},
    {.name = "--mid-point", .keyword = "mid_point", .type = "N", .least = 0, .most = 255,
     .defaultText = "128",
     .help = "where --mid sits, as a --stops position (default 128)",
     .scope = OptionScope::Pixels},
    {.name = "--stops", .keyword = "stops", .type = "MAP",
     .help = "the whole map, as POSITION:COLOUR,... in order, positions 0 to 255, fractions "
             "allowed, or 0% to 100%; a bare POSITION between two stops moves their midpoint, "
             "as in CSS ('0:#201040,96:#b03060,255:#ffe0a0', '0:navy,30%,100%:gold'); or a "
             "CSS linear-gradient() ('linear-gradient(in oklab, navy, 30%, gold)')",
     .scope = OptionScope::Pixels},
    {.name = "--preset", .keyword = "preset", .type = "NAME", .values = kPresetNames,
     .help = "a named map: sepia, cyanotype, selenium, platinum, gold-tone, noir, infrared, "
             "thermal, night-vision, neon-pop, lagoon, citrus, ember, sunset, aurora or cobalt "
             "(--list-presets shows each with its map)",
     .scope = OptionScope::Pixels},
    {.name = "--gradient", .keyword = "gradient", .type = "FILE",
     .help = "the map from a GIMP gradient (.ggr) or a CLUT picture (one row of colours, "
             "black's first)",
     .scope = OptionScope::File},
    {.name = "--interpolate", .keyword = "interpolate", .type = "SPACE",
     .values = kNamesOf<kToneSpaceNames>, .defaultText = "srgb",
     .help = "how stops mix: srgb (the numbers), linear (light), oklab or oklch (even to the "
             "eye; oklch through the hues between); default srgb",
     .scope = OptionScope::Pixels},
    {.name = "--black-point", .keyword = "black_point", .type = "N", .least = 0, .most = 255,
     .help = "luminance at or below which pixels take the dark colour",
     .scope = OptionScope::Pixels},
    {.name = "--white-point", .keyword = "white_point", .type = "N", .least = 0, .most = 255,
     .help = "luminance at or above which pixels take the bright colour",
     .scope = OptionScope::Pixels},
    {.name = "--strength", .keyword = "strength", .type = "PERCENT", .least = 0, .most = 100,
     .defaultText = "100",
     .help = "how much of the new colour, 0 to 100 percent, % or not (the rest is the "
             "original's)",
     .scope = OptionScope::Pixels},
    {.name = "--blend", .keyword = "blend", .type = "MODE",
     .values = kNamesOf<kToneBlendNames>, .defaultText = "normal", .showDefault = true,
     .help = "how the new colour lies over the original, as CSS's blend modes: normal, "
             "multiply, screen, overlay, soft-light, hard-light, color or luminosity; "
             "--strength is then its opacity, rounded",
     .scope = OptionScope::Pixels},
    {.name = "--colour-space", .keyword = "colour_space", .type = "NAME",
     .values = kNamesOf<kColourSpaceNames>, .defaultText = "srgb", .showDefault = true,
     .help = "srgb: colours display as typed whatever the picture's profile; image: the "
             "numbers as typed, in the picture's own space",
     .scope = OptionScope::Pixels},
    {.name = "--precision", .keyword = "precision", .type = "NAME",
     .values = kNamesOf<kPrecisionNames>, .defaultText = "double", .showDefault = true,
     .help = "luminance arithmetic: single, double or extended",
     .scope = OptionScope::Pixels},
    {.name = "--threads", .keyword = "threads", .type = "N", .least = 1, .most = 1024,
     .machineDefault = "all cores",
     .help = "threads, 1 to 1024",
     .scope = OptionScope::File},
    {.name = "--quality", .keyword = "quality", .type = "N", .least = 1, .most = 100,
     .defaultText = "auto", .showDefault = true,
     .help = "output quality of JPEG, lossy WebP, JPEG XL, HEIF and AVIF, 1 to 100; auto: a "
             "JPEG input's own for JPEG, else each format's visually lossless one (WebP 90, "
             "JPEG XL 90, HEIF 60, AVIF 70; JPEG 92 from another format)",
     .scope = OptionScope::File},
    {.name = "--subsampling", .keyword = "subsampling", .type = "MODE",
     .values = kSubsamplingNames, .defaultText = "auto", .showDefault = true,
     .help = "JPEG chroma: 444, 422 or 420; auto: 444 at --quality 90 and above, 420 below",
     .scope = OptionScope::File},
    {.name = "--png-compression", .keyword = "png_compression", .type = "N", .least = 0,
     .most = 9, .defaultText = "6", .showDefault = true,
     .help = "PNG output compression, deflate level 0 (none, fastest) to 9 (smallest)",
     .scope = OptionScope::File},
    {.name = "--png-palette", .keyword = "png_palette", .type = "WHEN",
     .values = kNamesOf<kPngPaletteNames>, .defaultText = "auto", .showDefault = true,
     .help = "auto: opaque PNG output of the map's colours alone (not grey, full strength) "
             "gets a palette; never: RGB",
     .scope = OptionScope::File},
    {.name = "--depth", .keyword = "depth", .type = "BITS",
     .values = kNamesOf<kDepthNames>, .defaultText = "input", .showDefault = true,
     .help = "bits a channel of PNG and TIFF output: 8, 16, or input (16 where the input "
             "has 16)",
     .scope = OptionScope::File},
    {.name = "--tiff-compression", .keyword = "tiff_compression", .type = "NAME",
     .values = kTiffCompressionNames, .defaultText = "lzw", .showDefault = true,
     .help = "TIFF output: none, lzw, deflate, zstd, or jpeg at --quality",
     .scope = OptionScope::File},
    {.name = "--fit", .keyword = "fit", .type = "WxH", .least = 1, .most = INT32_MAX,
     .help = "scale each picture down (never up) to fit within W x H pixels, its aspect "
             "ratio kept, before recolouring",
     .scope = OptionScope::File},
    {.name = "--background", .keyword = "background", .type = "COLOUR",
     .defaultText = "#FFFFFF", .showDefault = true,
     .help = "colour under transparent pixels in JPEG output, which has no alpha",
     .scope = OptionScope::File},
    {.name = "--memory", .type = "SIZE",
     .machineDefault = "a quarter of the machine's",
     .help = "how much memory the files of a batch worked on at once may take, in bytes or "
             "with K, M, G",
     .scope = OptionScope::Command},
    {.name = "--max-pixels", .keyword = "max_pixels", .type = "N", .least = 1,
     .most = UINT64_MAX, .defaultText = "268435456", .showDefault = true,
     .help = "refuse larger images before reading their pixels (by default, pictures that "
             "stream may have as many as --memory holds at 2 bytes a pixel)",
     .scope = OptionScope::File},
    {.name = "--format", .keyword = "format", .type = "NAME",
     .help = "output format whatever the extension, by its name in lower case (jpeg, jxl "
             "for JPEG XL, ...); the only way to choose one for standard output (default: "
             "the extension's, else the input's)",
     .scope = OptionScope::File},
    {.name = "--output-dir", .letter = 'o', .type = "DIR",
     .help = "write each INPUT into DIR under its own name",
     .scope = OptionScope::Command},
    {.name = "--suffix", .type = "TEXT",
     .help = "write each INPUT beside it, TEXT added to its name (x.jpg becomes x-duo.jpg "
             "with -duo; x-duo.jpg itself is skipped)",
     .scope = OptionScope::Command},
    {.name = "--files-from", .type = "FILE",
     .help = "more INPUTs, a path a line, from FILE (- for standard input); with -o DIR a "
             "relative path keeps its folders below DIR",
     .scope = OptionScope::Command},
    {.name = "--shard", .type = "K/N",
     .help = "work on share K of N: the INPUTs, sorted (walked, listed), whose place is K "
             "modulo N, K from 0 to N - 1; K may be $NAME, an environment variable's value",
     .scope = OptionScope::Command},
    {.name = "--report", .type = "FILE",
     .help = "write a JSON object a line for each INPUT into FILE as it is done: input, "
             "output, status (done, skipped, failed), error, pixels, bytes_in, bytes_out, "
             "seconds",
     .scope = OptionScope::Command},
    {.name = "--export-gradient", .type = "FILE",
     .help = "write the map as a GIMP gradient (.ggr); no INPUT needed",
     .scope = OptionScope::Command},
    {.name = "--export-lut", .type = "FILE",
     .help = "write the map as a 3D LUT for video tools (.cube) or a 256 x 1 CLUT (.png); "
             "no INPUT needed",
     .scope = OptionScope::Command},
    {.name = "--lut-size", .type = "N", .least = kLeastLutSize, .most = kMostLutSize,
     .defaultText = "33", .showDefault = true,
     .help = "points on each axis of the --export-lut .cube, 2 to 128",
     .scope = OptionScope::Command},
    {.name = "--dither", .keyword = "dither",
     .help = "bring the map's exact colours to the output's depth by an ordered pattern of the "
             "pixel's place rather than cutting them off: smooth ramps keep their shades, no bands",
     .scope = OptionScope::Pixels},
    {.name = "--equalize", .keyword = "equalize",
     .help = "spread the picture's luminances evenly over the map first (histogram "
             "equalisation; the picture is held whole to count them)",
     .scope = OptionScope::Pixels},
    {.name = "--lossless", .keyword = "lossless",
     .help = "write WebP, JPEG XL, HEIF and AVIF without loss",
     .scope = OptionScope::File},
    {.name = "--progressive", .keyword = "progressive",
     .help = "write JPEG in progressive scans (the picture's blocks held whole)",
     .scope = OptionScope::File},
    {.name = "--auto-orient", .keyword = "auto_orient",
     .help = "turn the picture as its EXIF orientation says, and set that to 1",
     .scope = OptionScope::File},
    {.name = "--strip", .keyword = "strip",
     .help = "write no metadata of the input's but the colour profile (no EXIF, XMP, "
             "resolution, text), only monocolor's mark; the picture is turned upright first",
     .scope = OptionScope::File},
    {.name = "--frames", .keyword = "frames",
     .help = "write an animation into an output format of one frame (JPEG, BMP, TIFF, HEIF, "
             "AVIF) a frame a file: out-001.jpg, out-002.jpg... beside OUTPUT (else the first "
             "frame alone); the pages of a TIFF the same into any format but TIFF, which keeps "
             "them all",
     .scope = OptionScope::File},
    {.name = "--tiff-palette", .keyword = "tiff_palette",
     .help = "write opaque TIFF output of the map's colours alone (not grey, full strength) "
             "as 8-bit palette TIFF, exactly the same pixels; not with --tiff-compression jpeg",
     .scope = OptionScope::File},
    {.name = "--no-clobber", .letter = 'n',
     .help = "leave an existing output alone (reported)",
     .scope = OptionScope::Command},
    {.name = "--force", .letter = 'f',
     .help = "replace an existing OUTPUT without asking",
     .scope = OptionScope::Command},
    {.name = "--in-place", .letter = 'i',
     .help = "replace each INPUT by its recoloured self, atomically; one monocolor recoloured "
             "already is left alone (see --again)",
     .scope = OptionScope::Command},
    {.name = "--again",
     .help = "with --in-place: recolour again the INPUTs monocolor wrote, which it otherwise "
             "leaves alone (their metadata marks them)",
     .scope = OptionScope::Command},
    {.name = "--recursive", .letter = 'r',
     .help = "walk directory INPUTs (with -o DIR, --suffix or --in-place)",
     .scope = OptionScope::Command},
    {.name = "--quiet", .letter = 'q',
     .help = "print errors only, no progress bar",
     .scope = OptionScope::Command},
    {.name = "--verbose", .letter = 'v',
     .help = "a line per file: input, output, size, time",
     .scope = OptionScope::Command},
    {.name = "--null", .letter = '0',
     .help = "--files-from's paths are each ended by a NUL, not a line",
     .scope = OptionScope::Command},
    {.name = "--list-presets",
     .help = "print each preset's name and map, as --stops takes it",
     .scope = OptionScope::Command},
};
// clang-format on

inline constexpr std::size_t kOptionCount = std::size(kOptions);

// The place in kOptions of the row of that long name. When there is none it
// is not a constant (a build error where one is asked for), and ends the
// program where it is asked for at run time.
constexpr std::size_t OptionIndex(std::string_view name) {
  for (std::size_t i = 0; i < kOptionCount; ++i)
    if (kOptions[i].name == name) return i;
  std::abort();
}

// The row whose long name (with its dashes) or keyword is name; null for none.
const OptionRow* FindOption(std::string_view name);

// Whom problems are worded for: the command names options --tiff-compression,
// Python tiff_compression.
enum class OptionNaming { Command, Python };
std::string OptionName(const OptionRow& row, OptionNaming naming);

// The options given, each row's text by its place in kOptions; none for one
// not given. A flag given is "true" ("false" gives it as not).
using OptionTexts = std::array<std::optional<std::string>, kOptionCount>;

// Whether the flag at index is given and not "false".
bool FlagGiven(const OptionTexts& given, std::size_t index);

// What the Pixels rows ask for.
struct PixelChoice {
  Rgb bright, dark;
  // The map of luminances to colours when it is more than the two colours
  // (--mid, --stops, the end points, --strength, --interpolate, --blend,
  // --dither, --equalize).
  std::optional<ToneMap> tone;
  bool rawColours = false;  // --colour-space image
  Precision precision = Precision::Double;
};

// The Pixels rows' effect: each given one's text, else its default, into
// choice. The problem in words naming the option as naming says, empty when
// there is none.
std::string ApplyPixelOptions(const OptionTexts& given, OptionNaming naming, PixelChoice& choice);

// Every row of kOptions with scope at least scope, as JSON, for the page,
// the npm package, the man page and shell completion:
//   [{"name": "--bright", "letter": "", "keyword": "bright", "type": "COLOUR",
//     "values": [], "least": null, "most": null, "default": "#FFFFFF",
//     "machineDefault": "", "help": "colour for white (colour forms below)",
//     "scope": "pixels"}, ...]
// in the table's order; "type" is "" for a flag, "least"/"most" numbers where
// the row takes a range ("most" null for a bound beyond 2^53, as
// --max-pixels's), "scope" one of "command", "file", "pixels".
std::string OptionsJson(OptionScope scope = OptionScope::Command);

}  // namespace monocolor
