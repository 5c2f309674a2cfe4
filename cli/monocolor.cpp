// monocolor: recolours image files as two-tone pictures between a bright and a
// dark colour.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/row_feed.h>
#include <monocolor/two_tone_image.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "atomic_file.h"
#include "input_path.h"
#include "progress.h"
#include "signals.h"
#include "user_values.h"

#ifndef MONOCOLOR_VERSION
#define MONOCOLOR_VERSION "unknown"
#endif

namespace monocolor {
namespace {

struct Settings {
  COLORREF bright = 0xFFFFFF, dark = 0x000000;
  Precision precision = Precision::Double;
  Kernel kernel = Kernel::Auto;
  int threads = 1;
  EncodeOptions encode;
  std::uint64_t maxPixels = 268435456;
  std::optional<FileFormat> format;  // else the output's extension, else the input's
  bool replace = true;               // false with --no-clobber
  Verbosity verbosity = Verbosity::Normal;
  bool autoOrient = false, strip = false;
};

constexpr bool IsGrey(COLORREF c) { return RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c); }

struct Job {
  std::string input, output;  // "-": standard input, standard output
};

std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

// Recolours one file. False with a line naming the file and the problem in
// line; with --verbose, true with a line saying what was done.
bool Recolour(const Job& job, const Settings& settings, int threads, Progress& progress,
              std::string& line) {
  const auto start = std::chrono::steady_clock::now();
  const bool toStandardOutput = job.output == "-";
  std::string problem;
  auto fail = [&](const std::string& file) {
    line = file + ": " + problem;
    return false;
  };
  // Refused before any work: an output that may not be written.
  if (!toStandardOutput && !MayWriteOutput(job.output, settings.replace, problem))
    return fail(job.output);

  std::vector<std::uint8_t> bytes;
  ImageFile image;
  if (!ReadInput(job.input, InputByteLimit(settings.maxPixels), bytes, problem))
    return fail(DisplayName(job.input));

  // What comes out: grey for two greys; the format asked for, else the
  // extension's, else the input's.
  auto output = [&] {
    image.grey = IsGrey(settings.bright) && IsGrey(settings.dark);
    if (settings.format) return *settings.format;
    if (!toStandardOutput) return FormatOfPath(job.output).value_or(image.format);
    return image.format;
  };
  auto recolour = [&](std::int32_t first, std::int32_t end, int threadsToUse) {
    Raster& r = image.raster;
    const ImageView view{r.row(first), r.width, end - first, r.stride(), r.layout};
    return MonoColorImage(view, settings.bright, settings.dark,
                          {settings.precision, settings.kernel, threadsToUse});
  };
  FileFormat format = image.format;
  EncodeOptions encode = settings.encode;
  encode.threads = threads;  // the PNG encoder's bands
  std::vector<std::uint8_t> encoded;

  // With threads to spare, a PNG or JPEG output is written while the input
  // is still read: the decoder's thread recolours each group of rows as it
  // comes and hands it on. Not when the pixels must be turned first.
  RowFeed feed;
  std::thread encoder;
  std::vector<std::uint8_t> imageData;
  bool encodedWell = false;
  std::string encodeProblem;
  auto finishEncoder = [&](bool abandon) {
    if (!encoder.joinable()) return;
    if (abandon) feed.Abandon();
    encoder.join();
  };
  struct Joiner {
    decltype(finishEncoder)& finish;
    ~Joiner() { finish(true); }
  } joiner{finishEncoder};
  std::int32_t recoloured = 0;
  DecodeProgress decoding;
  decoding.rows = [&](std::int32_t rows) {
    if (rows == 0) {
      format = output();
      const bool turned = settings.autoOrient && ExifOrientation(image.metadata.exif) != 1;
      if (threads < 2 || turned || (format != FileFormat::Png && format != FileFormat::Jpeg))
        return;
      if (settings.strip) StripMetadata(image.metadata);
      EncodeOptions fed = encode;
      fed.rows = &feed;
      encoder = std::thread([&, fed] {
        try {
          // A PNG's metadata is complete only at its end: the image data
          // first, the file around it then.
          encodedWell = format == FileFormat::Png
                            ? EncodePngImageData(image, fed, imageData, encodeProblem)
                            : EncodeImageFile(image, format, fed, encoded, encodeProblem);
        } catch (const std::bad_alloc&) {
          encodeProblem = "not enough memory for this image";
        }
      });
      return;
    }
    if (!encoder.joinable()) return;
    recolour(recoloured, rows, 1);
    feed.Publish(recoloured = rows);
  };

  progress.Reached(Step::Decoding);
  if (!DecodeImageFile(bytes, settings.maxPixels, image, problem, &decoding))
    return fail(DisplayName(job.input));
  bytes = {};
  const bool pipelined = encoder.joinable();
  finishEncoder(false);
  Raster& r = image.raster;
  // All the metadata, when some came after the pixels.
  if (decoding.metadataAfterPixels) image.metadata = decoding.after;
  const bool turn = settings.autoOrient && ExifOrientation(image.metadata.exif) != 1;
  if (!pipelined || turn || (decoding.metadataAfterPixels && format != FileFormat::Png)) {
    // Written from the whole image (again, if the early output lacked what
    // came late).
    if (settings.autoOrient) AutoOrient(image);
    if (settings.strip) StripMetadata(image.metadata);
    progress.Reached(Step::Recolouring);
    if (!pipelined && !recolour(0, r.height, threads)) {
      problem = "image has no pixels";
      return fail(DisplayName(job.input));
    }
    format = output();
    progress.Reached(Step::Encoding);
    encodedWell = EncodeImageFile(image, format, encode, encoded, problem);
  } else if (!encodedWell) {
    problem = encodeProblem;
  } else if (format == FileFormat::Png) {
    if (settings.strip) StripMetadata(image.metadata);
    encodedWell = EncodePng(image, encode, encoded, problem, &imageData);
  }
  if (!encodedWell) return fail(OutputName(job.output));
  progress.Reached(Step::Writing);
  const bool written = toStandardOutput
                           ? WriteStandardOutput(encoded, problem)
                           : WriteFileAtomically(job.output, encoded, settings.replace, problem);
  if (!written) return fail(OutputName(job.output));

  if (settings.verbosity == Verbosity::Verbose) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    char figures[128];
    std::snprintf(figures, sizeof figures, ": %d x %d pixels, %zu bytes, %.2f s", r.width, r.height,
                  encoded.size(), took.count());
    line = DisplayName(job.input) + " -> " + OutputName(job.output) + figures;
  }
  return true;
}

// The line for a failure that came as an exception.
std::string Failure(const Job& job, const std::exception_ptr& thrown) {
  std::string what;
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    what = "not enough memory for this image";
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unexpected failure";
  }
  return DisplayName(job.input) + ": " + what;
}

// Runs the jobs, several files at once when there are more than one; each
// failure is reported with the file's name and the others go on.
bool RunAll(const std::vector<Job>& jobs, const Settings& settings) {
  const int workers = std::clamp<int>(settings.threads, 1, static_cast<int>(jobs.size()));
  const int threadsPerFile = std::max(1, settings.threads / workers);
  Progress progress(jobs.size(), settings.verbosity != Verbosity::Quiet && ::isatty(STDERR_FILENO));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> allGood{true};
  auto work = [&] {
    for (std::size_t i; (i = next++) < jobs.size();) {
      std::string line;
      bool ok = false;
      try {
        ok = Recolour(jobs[i], settings, threadsPerFile, progress, line);
      } catch (...) {
        line = Failure(jobs[i], std::current_exception());
      }
      if (!ok) allGood = false;
      progress.Done(line);
    }
  };
  std::vector<std::thread> pool;
  try {
    for (int i = 1; i < workers; ++i) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones there are share the files.
  }
  work();
  for (auto& t : pool) t.join();
  return allGood;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "monocolor: %s\nRun monocolor --help for usage.\n", message.c_str());
  return 2;
}

}  // namespace
}  // namespace monocolor

int main(int argc, char** argv) {
  using namespace monocolor;
  HandleInterrupts();
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  CLI::App app{
      "Recolours images as two-tone pictures: each pixel's luminance picks a blend between\n"
      "a bright and a dark colour (white and black give grey-scale). Reads and writes\n" +
          FormatList("and") +
          "; writes the format --format or the output's extension names,\n"
          "else the input's.\n\n"
          "  monocolor [options] INPUT OUTPUT\n"
          "  monocolor [options] -o DIR INPUT...\n\n"
          "An INPUT of - reads standard input, an OUTPUT of - writes standard output.\n",
      "monocolor"};
  app.set_version_flag("--version", MONOCOLOR_VERSION);
  app.footer(
      std::string("Colours: ") + kColourForms +
      ",\n"
      "for example #FFE0A0, #fe8, 255,224,160, 'rgb(255, 224, 160)' or navy.\n\n"
      "An existing output is replaced, atomically and keeping its mode, owner and group;\n"
      "with -n it is left alone and reported. One you may not write yourself is refused.\n"
      "A symbolic link is written through: its target gets the new picture.\n"
      "16-bit input becomes 8-bit. Alpha is kept in PNG, TIFF, WebP and BMP outputs (BMP\n"
      "then 32-bit); JPEG has none, so there transparent pixels are laid over --background.\n"
      "An output extension naming no format monocolor writes is an error, unless --format\n"
      "is given.\n\n"
      "Exit status: 0 when every file was written, 1 when one was not, 2 for a usage\n"
      "error, 128 + N when ended by signal N (130 for Ctrl-C).\n");
  std::string bright = "#FFFFFF", dark = "#000000", background = "#FFFFFF", precision = "double";
  std::string threads = std::to_string(cores), quality = "92", pngCompression = "6",
              maxPixels = "268435456";
  std::string format, outputDir;
  bool noClobber = false, quiet = false, verbose = false;
  std::vector<std::string> files;
  Settings settings;
  std::vector<CLI::Option*> valued = {
      app.add_option("--bright", bright, "colour for white (colour forms below)")
          ->type_name("COLOUR")
          ->capture_default_str(),
      app.add_option("--dark", dark, "colour for black")
          ->type_name("COLOUR")
          ->capture_default_str(),
      app.add_option("--precision", precision, "luminance arithmetic: single, double or extended")
          ->type_name("NAME")
          ->capture_default_str(),
      app.add_option("--threads", threads,
                     "threads, 1 to 1024 (default: all cores, " + std::to_string(cores) + " here)")
          ->type_name("N"),
      app.add_option("--quality", quality, "JPEG and lossy WebP output quality, 1 to 100")
          ->type_name("N")
          ->capture_default_str(),
      app.add_option("--png-compression", pngCompression,
                     "PNG output compression, zlib level 0 (none, fastest)\nto 9 (smallest)")
          ->type_name("N")
          ->capture_default_str(),
      app.add_option("--background", background,
                     "colour under transparent pixels in JPEG output, which has no alpha")
          ->type_name("COLOUR")
          ->capture_default_str(),
      app.add_option("--max-pixels", maxPixels, "refuse larger images before reading their pixels")
          ->type_name("N")
          ->capture_default_str(),
      app.add_option("--format", format,
                     "output format whatever the extension: " + FormatNameList() +
                         ";\nthe only way to choose one for standard output\n"
                         "(default: the extension's, else the input's)")
          ->type_name("NAME"),
      app.add_option("-o,--output-dir", outputDir, "write each INPUT into DIR under its own name")
          ->type_name("DIR"),
  };
  for (CLI::Option* option : valued) option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--lossless", settings.encode.lossless, "write WebP without loss");
  app.add_flag("--auto-orient", settings.autoOrient,
               "turn the picture as its EXIF orientation says, and set that to 1");
  app.add_flag("--strip", settings.strip,
               "write no metadata but the colour profile (no EXIF, XMP, resolution, text)");
  app.add_flag("-n,--no-clobber", noClobber,
               "leave an existing output alone (reported, exit status 1)");
  app.add_flag("-q,--quiet", quiet, "print errors only, no progress bar");
  app.add_flag("-v,--verbose", verbose, "a line per file: input, output, size, time");
  app.add_option("FILES", files, "INPUT OUTPUT, or the INPUTs with -o")->type_name("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // CLI11 says "The following argument(s) was/were not expected: ...".
    const std::string what = e.what();
    return Usage("not an option of monocolor: " + what.substr(what.find(": ") + 2));
  } catch (const CLI::ArgumentMismatch& e) {
    // An option at the end without its value: "NAME: 1 required TYPE missing".
    const std::string what = e.what();
    return Usage(what.substr(0, what.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  for (const CLI::Option* option : valued) {
    if (option->count() > 1) return Usage(option->get_name() + " is given more than once");
  }

  std::string problem;
  if (!ParseColour(bright, settings.bright, problem)) return Usage("--bright: " + problem);
  if (!ParseColour(dark, settings.dark, problem)) return Usage("--dark: " + problem);
  COLORREF under;
  if (!ParseColour(background, under, problem)) return Usage("--background: " + problem);
  settings.encode.background = {static_cast<std::uint8_t>(RedOf(under)),
                                static_cast<std::uint8_t>(GreenOf(under)),
                                static_cast<std::uint8_t>(BlueOf(under))};
  if (const auto p = ParsePrecision(precision))
    settings.precision = *p;
  else
    return Usage("--precision: '" + precision + "' is not single, double or extended");
  auto whole = [](const std::string& text, std::uint64_t least, std::uint64_t most, auto& value) {
    const auto parsed = ParseWholeNumber(text, least, most);
    if (parsed) value = static_cast<std::remove_reference_t<decltype(value)>>(*parsed);
    return parsed.has_value();
  };
  if (!whole(threads, 1, 1024, settings.threads))
    return Usage("--threads: '" + threads + "' is not a whole number from 1 to 1024");
  if (!whole(quality, 1, 100, settings.encode.jpegQuality))
    return Usage("--quality: '" + quality + "' is not a whole number from 1 to 100");
  if (!whole(pngCompression, 0, 9, settings.encode.pngCompression))
    return Usage("--png-compression: '" + pngCompression + "' is not a whole number from 0 to 9");
  if (!whole(maxPixels, 1, UINT64_MAX, settings.maxPixels))
    return Usage("--max-pixels: '" + maxPixels + "' is not a whole number from 1 to " +
                 std::to_string(UINT64_MAX));
  if (!format.empty()) {
    settings.format = FormatOfName(format);
    if (!settings.format) return Usage("--format: '" + format + "' is not " + FormatNameList());
  }
  if (quiet && verbose) return Usage("--quiet and --verbose cannot both be given");
  settings.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  settings.replace = !noClobber;
  // For testing and measuring: force the row kernel.
  if (const char* kernel = std::getenv("MONOCOLOR_KERNEL")) {
    const std::string k = kernel;
    std::string names;
    bool known = k.empty();
    for (Kernel each : kEveryKernel) {
      names += std::string(names.empty() ? "" : ", ") + KernelName(each);
      if (k == KernelName(each)) {
        settings.kernel = each;
        known = true;
      }
    }
    if (!known) return Usage("MONOCOLOR_KERNEL: '" + k + "' is not one of " + names);
  }

  std::vector<Job> jobs;
  if (outputDir.empty()) {
    if (files.size() != 2)
      return Usage(files.empty() ? "no INPUT and OUTPUT given"
                                 : "expected INPUT and OUTPUT, or -o DIR with INPUTs");
    jobs.push_back({files[0], files[1]});
  } else {
    if (!std::filesystem::is_directory(outputDir))
      return Usage("-o: '" + outputDir + "' is not a directory");
    if (files.empty()) return Usage("-o DIR: no INPUT given");
    std::set<std::string> outputs;
    for (const std::string& input : files) {
      if (input == "-") return Usage("-o DIR: '-' (standard input) has no name to write it under");
      const std::string output = outputDir + "/" + BaseName(input);
      if (!outputs.insert(output).second) return Usage("two inputs would both write " + output);
      jobs.push_back({input, output});
    }
  }
  // An extension we do not write is a mistake, never a reason to write
  // another format under that name.
  for (const Job& job : jobs) {
    const std::string_view ext = ExtensionOf(job.output);
    if (!settings.format && job.output != "-" && !ext.empty() && !FormatOfPath(job.output))
      return Usage(job.output + ": monocolor does not write ." + std::string(ext) +
                   " files; name a " + FormatList() +
                   " file, leave the extension off, or give --format");
  }
  const Job& first = jobs.front();
  if (first.input == "-" && ::isatty(STDIN_FILENO))
    return Usage("standard input is a terminal; pipe an image into it, or name a file");
  if (first.output == "-" && ::isatty(STDOUT_FILENO))
    return Usage("standard output is a terminal; redirect it to a file or a pipe");
  return RunAll(jobs, settings) ? 0 : 1;
}
