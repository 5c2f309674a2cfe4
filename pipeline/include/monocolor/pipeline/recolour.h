// One file's work: read, decode, recolour, encode, write.
#pragma once

#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/resize.h>
#include <monocolor/options.h>
#include <monocolor/pipeline/place.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_image.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monocolor {

// What a file's report says: errors only, and warnings, and a line for each
// file.
enum class Verbosity { Quiet, Normal, Verbose };

// The steps of one file's work, in order.
enum class Step { Reading, Decoding, Recolouring, Encoding, Writing };

// Told as one file's work goes on: the step it has reached and, while its
// rows are decoded (where the decoder tells of them), rows of height done;
// 0 of 0 otherwise.
using Reached = std::function<void(Step step, std::int64_t rows, std::int64_t height)>;

struct Settings {
  Rgb bright = {255, 255, 255}, dark = {0, 0, 0};
  // The map of luminances to colours when it is more than the two colours
  // (--mid, --stops, the end points, --strength); else bright and dark's.
  std::optional<ToneMap> tone;
  bool rawColours = false;  // --colour-space image: the numbers as typed, whatever the profile
  Precision precision = Precision::Double;
  Kernel kernel = Kernel::Auto;
  int threads = 1;
  EncodeOptions encode;
  // --quality auto: encode.jpegQuality is each file's AutoQuality, with
  // encode.jpegQuality where that says nothing; off, it is the number given.
  bool autoQuality = true;
  std::uint64_t maxPixels = 268435456;
  // Pictures that stream through a ring of rows may have this many, when
  // more (by default what --memory allows them).
  std::uint64_t maxStreamedPixels = 0;
  // The bytes of a mapped input let go at once as the decoder passes them,
  // a multiple of the page size; 0 for the usual 1 MiB (tests take less).
  std::size_t inputWindowBytes = 0;
  std::uint64_t memory = 0;          // the batch's budget, --memory
  std::optional<FileFormat> format;  // else the output's extension, else the input's
  bool replace = true;               // false with --no-clobber
  bool inPlace = false;              // each output is its input, in the input's format
  // --again: in place, an input the command marked as recoloured is
  // recoloured again rather than left alone.
  bool again = false;
  bool makeParents = false;  // an output's missing folders are made
  Verbosity verbosity = Verbosity::Normal;
  bool autoOrient = false, strip = false;
  std::optional<FitBox> fit;  // each picture scaled down to fit it first
  // --frames: an animation (or a file of pages) whose output format holds one
  // picture is written a frame (a page) a file, numbered beside the output,
  // rather than its first alone.
  bool frames = false;
  // --depth: the bits a channel of PNG and TIFF output, 8 or 16; 0 keeps the
  // input's.
  int depth = 0;
};

// Each name of kTiffCompressionNames and kSubsamplingNames is the value of
// its place.
static_assert(std::size(kTiffCompressionNames) ==
              static_cast<std::size_t>(TiffCompression::Jpeg) + 1);
static_assert(std::size(kSubsamplingNames) ==
              static_cast<std::size_t>(JpegSampling::Quarter420) + 1);

// The File and Pixels rows' effect (monocolor/options.h): each given one's
// text, else its default, into settings; threads stays as it is unless
// given. The problem in words naming the option as naming says, else empty.
std::string ApplyFileOptions(const OptionTexts& given, OptionNaming naming, Settings& settings);

enum class Outcome {
  Written,
  LeftAlone,  // it existed, and --no-clobber keeps it; or in place, it is recoloured already
  Failed,
  BrokenPipe,  // standard output's reader went away: nothing more to say
};

// Why one file's work failed, for a caller to act on; each front end words
// it (FailureText).
enum class FailureKind {
  System,       // the system refused a call: errorNumber says why, reason what was done
  PixelLimit,   // more pixels than allowed: pixels and limit, or a file of too many bytes
  NotAPicture,  // no image file: other data, empty, a directory or a device
  Undecodable,  // a picture's file its decoder refused: damaged, cut short, or not read here
  CutShort,     // cut short by another program while it was read
  CannotHold,   // the output's format, with the options given, cannot take the picture
  Changed,      // a name or folder became a link or another file during the run
  Exists,       // the output appeared while it was written, and is kept (no clobbering)
  NoMemory,     // not enough memory for the picture
};

struct Failure {
  FailureKind kind = FailureKind::System;
  std::string file = {};  // as messages name it: a path, "standard input", "the output"
  // The problem in words, for System what was being done ("cannot write"):
  // no option named but where the words are a codec's or --depth's.
  std::string reason = {};
  int errorNumber = 0;  // the errno where the system gave one (EISDIR for a directory read)
  // PixelLimit: the pixels refused (the picture's, its frames' together, or
  // the page's that took the pages past it) and the limit; streamed when the
  // limit was that of pictures that stream (Settings::maxStreamedPixels).
  // Refused by its size alone, the file has more than bytes bytes, pixels and
  // limit 0.
  std::uint64_t pixels = 0, limit = 0, bytes = 0;
  bool streamed = false;
};

// The failure in words, naming options as naming says: for the command its
// line as it prints it ("big.png: 500 x 500 pixels is more than the 249999
// pixels allowed by --max-pixels"), for Python with its keywords.
std::string FailureText(const Failure& failure, OptionNaming naming);

struct Report {
  Outcome outcome = Outcome::Failed;
  // Set when the outcome is Failed.
  std::optional<Failure> failure;
  // What to print: the error (FailureText of failure, the command's), the
  // warning, the --verbose line, each a line.
  std::string lines;
  std::uint64_t bytesIn = 0, bytesOut = 0;
  // The pixels decoded: every frame's and every page's.
  std::uint64_t pixels = 0;
  // The times a thread of a streamed picture slept for rows or for room
  // for them: at most a few a group of rows.
  std::int64_t waits = 0;
  // The windows of a mapped input let go as the decoder passed them.
  std::uint64_t windowsLetGo = 0;
};

// What is done with one file, decided once its header (and the metadata
// before its pixels) is read.
struct Plan {
  FileFormat output = FileFormat::Png;
  ToneMap map;            // the colours in the picture's own space
  bool grey = false;      // greys alone, at full strength, give a grey image
  int orientation = 1;    // the input's EXIF orientation
  bool turned = false;    // the pixels are turned upright by orientation first
  bool streamed = false;  // encoded while decoded, each group of rows as it is recoloured
  // Every pixel's colour once recoloured, when the map's colours alone make
  // them (at full strength) and a PNG, or a TIFF with --tiff-palette, would
  // take them as its palette.
  std::vector<std::array<std::uint8_t, 3>> palette;
  int depth = 8;  // bits a channel of the output's pixels
};

// The quality --quality auto gives output in format output: for JPEG (and
// TIFF's JPEG compression) a JPEG input's own, inputJpeg (JpegQualityOf), or
// otherwise; for lossy WebP, JPEG XL, HEIF and AVIF what their encoders'
// users take as visually lossless for photographs (docs/formats.md says
// which and why); otherwise.
int AutoQuality(FileFormat output, std::optional<int> inputJpeg, int otherwise);

// The map settings ask for, its colours as typed.
ToneMap TypedMap(const Settings& settings);

// The map in the words of the mark the command leaves in what it writes:
// --stops's and --strength's.
RecolourMark MarkOf(const ToneMap& map);

// The format job's output is written in, for an input in format input.
FileFormat OutputFormat(FileFormat input, const Job& job, const Settings& settings);

// The plan for job's input, in format input, with metadata as read so far
// and depth bits a channel decoded; with threads to spare, an output whose
// encoder takes rows as they come is streamed, unless the pixels must be
// turned or widened first.
Plan PlanFile(FileFormat input, const ImageMetadata& metadata, const Job& job,
              const Settings& settings, int threads, int depth = 8);

class KeptBuffers;

// Recolours one file with threads threads, run on executor's when given
// (kept for a whole batch), else on a pool of the file's own; its picture in
// a buffer of kept's, given back when done, when given (kept for a batch).
Report Recolour(const Job& job, const Settings& settings, int threads, const Reached& reached,
                Executor* executor = nullptr, KeptBuffers* kept = nullptr);

// One picture's work from memory to memory: the bytes of a file in, those of
// its recoloured self into out (its format settings.format, else the
// input's), as Recolour would write them for an output named without an
// extension. name stands for the bytes in messages. A file of frames or
// pages into a format of one picture gives its first, as for standard
// output. report.outcome is Written or Failed.
Report RecolourBytes(std::span<const std::uint8_t> bytes, const Settings& settings,
                     std::vector<std::uint8_t>& out, const std::string& name = "data",
                     const Reached& reached = {}, Executor* executor = nullptr);

}  // namespace monocolor
