// monocolor: recolours image files as two-tone pictures between a bright and a
// dark colour.
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/two_tone_image.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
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
  bool autoOrient = false, strip = false;
};

constexpr bool IsGrey(COLORREF c) { return RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c); }

struct Job {
  std::string input, output;
};

// Recolours one file; false with a line naming the file and the problem in
// error.
bool Recolour(const Job& job, const Settings& settings, int threads, std::string& error) {
  std::string problem;
  auto fail = [&](const std::string& file) {
    error = file + ": " + problem;
    return false;
  };
  std::vector<std::uint8_t> bytes;
  ImageFile image;
  if (!ReadFile(job.input, bytes, problem)) return fail(job.input);
  if (!DecodeImageFile(bytes, settings.maxPixels, image, problem)) return fail(job.input);
  bytes = {};
  if (settings.autoOrient) AutoOrient(image);
  if (settings.strip) StripMetadata(image.metadata);

  Raster& r = image.raster;
  const ImageView view{r.pixels.data(), r.width, r.height, r.stride(), r.layout};
  if (!MonoColorImage(view, settings.bright, settings.dark,
                      {settings.precision, settings.kernel, threads})) {
    problem = "image has no pixels";
    return fail(job.input);
  }
  // Blends of two greys are greys: the output can be a grey image.
  image.grey = IsGrey(settings.bright) && IsGrey(settings.dark);
  const FileFormat format = FormatOfPath(job.output).value_or(image.format);
  std::vector<std::uint8_t> encoded;
  if (!EncodeImageFile(image, format, settings.encode, encoded, problem)) return fail(job.output);
  if (!WriteFileAtomically(job.output, encoded, problem)) return fail(job.output);
  return true;
}

// One line on a terminal, redrawn as files finish; nothing elsewhere.
class Progress {
 public:
  Progress(std::size_t total) : total_(total), shown_(total > 1 && ::isatty(STDERR_FILENO)) {}

  void Report(const std::string* failure) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (shown_) std::fputs("\r\033[K", stderr);
    if (failure != nullptr) std::fprintf(stderr, "%s\n", failure->c_str());
    if (shown_) {
      constexpr int kWidth = 30;
      const auto filled = static_cast<int>(kWidth * done_ / total_);
      std::fprintf(stderr, "[%.*s%*s] %zu/%zu", filled, "##############################",
                   kWidth - filled, "", done_, total_);
      if (done_ == total_) std::fputc('\n', stderr);
    }
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
  std::size_t done_ = 0;
  const std::size_t total_;
  const bool shown_;
};

// Runs the jobs, several files at once when there are more than one; each
// failure is reported with the file's name and the others go on.
bool RunAll(const std::vector<Job>& jobs, const Settings& settings) {
  const int workers = std::clamp<int>(settings.threads, 1, static_cast<int>(jobs.size()));
  const int threadsPerFile = std::max(1, settings.threads / workers);
  Progress progress(jobs.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> allGood{true};
  auto work = [&] {
    for (std::size_t i; (i = next++) < jobs.size();) {
      std::string error;
      const bool ok = Recolour(jobs[i], settings, threadsPerFile, error);
      if (!ok) allGood = false;
      progress.Report(ok ? nullptr : &error);
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < workers; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return allGood;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace
}  // namespace monocolor

int main(int argc, char** argv) {
  using namespace monocolor;
  CLI::App app{
      "Recolours images as two-tone pictures: each pixel's luminance picks a blend between\n"
      "a bright and a dark colour (white and black give grey-scale). Reads BMP, PNG and\n"
      "JPEG; writes the format the output's extension names, else the input's.\n\n"
      "  monocolor [options] INPUT OUTPUT\n"
      "  monocolor [options] -o DIR INPUT...\n",
      "monocolor"};
  app.set_version_flag("--version", MONOCOLOR_VERSION);
  std::string bright = "#FFFFFF", dark = "#000000", background = "#FFFFFF", precision = "double";
  std::string outputDir;
  std::vector<std::string> files;
  Settings settings;
  settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  app.add_option("--bright", bright, "colour for white: #RRGGBB, RRGGBB or R,G,B")
      ->capture_default_str();
  app.add_option("--dark", dark, "colour for black")->capture_default_str();
  app.add_option("--precision", precision, "luminance arithmetic: single, double or extended")
      ->check(CLI::IsMember({"single", "double", "extended"}))
      ->capture_default_str();
  app.add_option("--threads", settings.threads, "threads to use (default: all cores)")
      ->check(CLI::Range(1, 1024));
  app.add_option("--quality", settings.encode.jpegQuality, "JPEG output quality, 1 to 100")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_option("--background", background,
                 "colour under transparent pixels in JPEG output, which has no alpha")
      ->capture_default_str();
  app.add_flag("--auto-orient", settings.autoOrient,
               "turn the picture as its EXIF orientation says, and set that to 1");
  app.add_flag("--strip", settings.strip,
               "write no metadata but the colour profile (no EXIF, XMP, resolution, text)");
  app.add_option("--max-pixels", settings.maxPixels, "refuse larger images")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("-o,--output-dir", outputDir, "write each INPUT into DIR under its own name")
      ->check(CLI::ExistingDirectory);
  app.add_option("files", files, "INPUT OUTPUT, or the INPUTs with -o")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "monocolor: %s\nRun with --help for usage.\n", e.what());
    return 2;
  }

  auto usage = [](const std::string& message) {
    std::fprintf(stderr, "monocolor: %s\nRun with --help for usage.\n", message.c_str());
    return 2;
  };
  if (!ParseColour(bright, settings.bright))
    return usage("--bright: '" + bright + "' is not a colour (#RRGGBB, RRGGBB or R,G,B)");
  if (!ParseColour(dark, settings.dark))
    return usage("--dark: '" + dark + "' is not a colour (#RRGGBB, RRGGBB or R,G,B)");
  COLORREF under;
  if (!ParseColour(background, under))
    return usage("--background: '" + background + "' is not a colour (#RRGGBB, RRGGBB or R,G,B)");
  settings.encode.background = {static_cast<std::uint8_t>(RedOf(under)),
                                static_cast<std::uint8_t>(GreenOf(under)),
                                static_cast<std::uint8_t>(BlueOf(under))};
  settings.precision = ParsePrecision(precision).value_or(Precision::Double);  // checked above
  // For testing and measuring: force the row kernel.
  if (const char* kernel = std::getenv("MONOCOLOR_KERNEL")) {
    const std::string k = kernel;
    if (k == "scalar")
      settings.kernel = Kernel::Scalar;
    else if (k == "sse2")
      settings.kernel = Kernel::SSE2;
    else if (k == "avx2")
      settings.kernel = Kernel::AVX2;
    else if (k != "auto" && !k.empty())
      return usage("MONOCOLOR_KERNEL: '" + k + "' is not auto, scalar, sse2 or avx2");
  }

  std::vector<Job> jobs;
  if (outputDir.empty()) {
    if (files.size() != 2) return usage("expected INPUT and OUTPUT, or -o DIR with INPUTs");
    jobs.push_back({files[0], files[1]});
  } else {
    std::set<std::string> outputs;
    for (const std::string& input : files) {
      const std::string output = outputDir + "/" + BaseName(input);
      if (!outputs.insert(output).second) return usage("two inputs would both write " + output);
      jobs.push_back({input, output});
    }
  }
  return RunAll(jobs, settings) ? 0 : 1;
}
