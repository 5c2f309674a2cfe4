// monocolor: recolours image files as two-tone pictures between a bright and a
// dark colour.
#include <monocolor/executor.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/options.h>
#include <monocolor/presets.h>
#include <monocolor/tone_map.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/user_values.h>
#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <monocolor/pipeline/kept_buffers.h>
#include <monocolor/pipeline/recolour.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "batch.h"
#include "help_format.h"
#include "input_path.h"
#include "map_files.h"
#include "memory_budget.h"
#include "progress.h"
#include "signals.h"

#ifndef MONOCOLOR_VERSION
// A build that defines no version still compiles, and --version then prints this word.
#define MONOCOLOR_VERSION "unknown"
#endif

namespace monocolor {
namespace {

// The line for a failure that came as an exception.
std::string ThrownFailure(const Job& job, const std::exception_ptr& thrown) {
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

// Decimal megabytes, so 2,500,000 bytes give "2.5 MB". Even the largest 64-bit count needs only 19
// characters, well inside the buffer.
std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A file reckoned at this much or more is large: worked a few at a time,
// each on several threads, and the heap trimmed after it.
constexpr std::uint64_t kLargeBytes = std::uint64_t{64} << 20;
// The threads each of those gets, where there are as many.
constexpr int kThreadsPerLargeFile = 4;

void TrimHeap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

// The lines of --report, written as each file is done.
class ReportFile {
 public:
  explicit ReportFile(std::FILE* file) : file_(file) {}
  void Write(const ReportEntry& entry) {
    if (file_ == nullptr) return;
    const std::string line = ReportLine(entry);
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), file_);
    // A line at a time, so that a job killed midway leaves whole lines.
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
  std::mutex mutex_;
};

// Runs the jobs, several files at once when there are more than one; each
// failure is reported with the file's name and the others go on. Large
// files are admitted a few at a time with the threads shared among them,
// so that the first are done early and few are held at once.
Tally RunAll(const std::vector<Job>& jobs, const Settings& settings, ReportFile& reportFile) {
  const int workers = std::clamp<int>(settings.threads, 1, static_cast<int>(jobs.size()));
  const int threadsPerFile = std::max(1, settings.threads / workers);
  const int largeAtOnce = std::max(1, settings.threads / kThreadsPerLargeFile);
  const int threadsPerLargeFile = std::max(threadsPerFile, settings.threads / largeAtOnce);
  std::vector<std::uint64_t> sizes;
  for (const Job& job : jobs) {
    std::error_code ec;
    const std::uintmax_t size = job.input == "-" ? 0 : std::filesystem::file_size(job.input, ec);
    sizes.push_back(ec ? 0 : size);
  }
  Progress progress(std::move(sizes),
                    settings.verbosity != Verbosity::Quiet && ::isatty(STDERR_FILENO));
  if (jobs.size() > 1) SetInterruptNote([&progress] { return progress.Interrupted(); });
  std::atomic<std::size_t> next{0};
  MemoryBudget budget(settings.memory, largeAtOnce);
  // The threads that share each file's bands, for the whole batch: beside
  // the files' own, started as they are first needed.
  ThreadPool bands(settings.threads);
  // The pictures' memory, faulted in by the first files and handed on.
  KeptBuffers kept;
  auto work = [&] {
    for (std::size_t i; (i = next++) < jobs.size();) {
      Report report;
      const std::uint64_t need = jobs.size() > 1 ? MemoryNeeded(jobs[i].input) : 0;
      const bool isLarge = need >= kLargeBytes;
      const bool alone = budget.Acquire(i, need, isLarge);
      const auto start = std::chrono::steady_clock::now();
      progress.Started(i, DisplayName(jobs[i].input));
      try {
        report = Recolour(
            jobs[i], settings,
            alone     ? settings.threads
            : isLarge ? threadsPerLargeFile
                      : threadsPerFile,
            [&progress, i](Step step, std::int64_t rows, std::int64_t height) {
              progress.Reached(i, step, rows, height);
            },
            &bands, &kept);
      } catch (...) {
        report.outcome = Outcome::Failed;
        report.lines = ThrownFailure(jobs[i], std::current_exception());
      }
      // What malloc keeps of a large file's memory is handed back first: the
      // next file, on another thread, takes it from another arena.
      if (isLarge) TrimHeap();
      budget.Release(need, isLarge);
      ReportEntry entry;
      entry.input = jobs[i].input;
      entry.output = jobs[i].output;
      entry.status = report.outcome == Outcome::Written     ? "done"
                     : report.outcome == Outcome::LeftAlone ? "skipped"
                                                            : "failed";
      if (report.outcome != Outcome::Written) entry.error = report.lines;
      entry.pixels = report.pixels;
      entry.bytesIn = report.bytesIn;
      entry.bytesOut = report.bytesOut;
      entry.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      reportFile.Write(entry);
      progress.Done(i, report, report.lines);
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
  SetInterruptNote({});
  return progress.tally();
}

// Asks on the terminal whether output, which exists, may be replaced.
bool MayReplace(const std::string& output) {
  // The question goes to standard error, which keeps it out of anything collected from standard
  // output. It needs a flush because it ends without a newline.
  std::fprintf(stderr, "%s exists; replace it? [y/N] ", output.c_str());
  std::fflush(stderr);
  char answer[16] = "";
  // At end of input the answer stays empty, which counts as no; the newline ends the line the
  // question was left on.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) std::fputc('\n', stderr);
  // Only the first character counts: "y", "Yes" and "yes" agree, while an empty line or a leading
  // space declines.
  return answer[0] == 'y' || answer[0] == 'Y';
}

// Returns the exit status for a wrong command line, so a caller can report and leave in one
// statement, whether it returns int or std::optional<int>.
int Usage(const std::string& message) {
  std::fprintf(stderr, "monocolor: %s\nRun monocolor --help for usage.\n", message.c_str());
  return 2;
}

// What the command line asks for.
struct CommandLine {
  Settings settings;
  Naming naming;
  std::vector<std::string> files;
  bool force = false;
  std::string filesFrom;  // --files-from: more INPUTs, a line each ("-": standard input)
  bool nul = false;       // -0: --files-from's names each ended by a NUL
  std::string report;     // --report: a JSON line per input
  MapExports exports;     // written before the files, which may then be none
};

// The message for arguments that are no option of the command, with a hint
// for the first: the option it was likely meant to be, or how to name a file
// whose name begins with -.
std::string NotAnOption(const CLI::App& app, const std::string& extras) {
  std::string message = "not an option of monocolor: " + extras;
  const std::string first = extras.substr(0, extras.find(' '));
  if (first.starts_with("--")) {
    std::vector<std::string> longNames;
    for (const CLI::Option* option : app.get_options())
      for (const std::string& name : option->get_lnames()) longNames.push_back("--" + name);
    const std::vector<std::string_view> names(longNames.begin(), longNames.end());
    const std::string typed = first.substr(0, first.find('='));
    if (const std::string_view near = NearestName(typed, names); !near.empty())
      return message + "; did you mean " + std::string(near) + "?";
  }
  struct stat file;
  if (first.starts_with("-") && first.size() > 1 &&
      (::stat(first.c_str(), &file) == 0 || first.find('.') != std::string::npos))
    message += "; for a file of that name, write ./" + first + " or put -- before it";
  return message;
}

constexpr std::size_t kThreads = OptionIndex("--threads"), kMemory = OptionIndex("--memory"),
                      kMaxPixels = OptionIndex("--max-pixels"),
                      kOutputDir = OptionIndex("--output-dir"), kSuffix = OptionIndex("--suffix"),
                      kNoClobber = OptionIndex("--no-clobber"), kForce = OptionIndex("--force"),
                      kInPlace = OptionIndex("--in-place"), kAgain = OptionIndex("--again"),
                      kRecursive = OptionIndex("--recursive"), kQuiet = OptionIndex("--quiet"),
                      kVerbose = OptionIndex("--verbose"), kFilesFrom = OptionIndex("--files-from"),
                      kNull = OptionIndex("--null"), kShard = OptionIndex("--shard"),
                      kReport = OptionIndex("--report"),
                      kExportGradient = OptionIndex("--export-gradient"),
                      kExportLut = OptionIndex("--export-lut"),
                      kLutSize = OptionIndex("--lut-size"),
                      kListPresets = OptionIndex("--list-presets");
static_assert(kStreamedBytesPerPixel == 2, "--max-pixels's help says 2 bytes a pixel");

// What a machine-dependent default is on this machine, for --help.
std::string MachineDefault(std::size_t index, unsigned cores) {
  if (index == kThreads) return std::to_string(cores);
  if (index == kMemory) return std::to_string(DefaultMemoryBudget() >> 20) + " MiB";
  return "";
}

// Each preset's name, spaces to line the maps up, and its map.
void ListPresets() {
  std::size_t widest = 0;
  for (const Preset& p : kPresets) widest = std::max(widest, p.name.size());
  for (const Preset& p : kPresets)
    std::printf("%.*s%*s%.*s\n", static_cast<int>(p.name.size()), p.name.data(),
                static_cast<int>(widest + 2 - p.name.size()), "", static_cast<int>(p.map.size()),
                p.map.data());
}

// The Command rows' effect, into line; the exit status of a usage error, or
// 0 when the command ends here (--list-presets).
std::optional<int> ApplyCommandOptions(const OptionTexts& given, CommandLine& line) {
  Settings& settings = line.settings;
  Naming& naming = line.naming;
  auto flag = [&](std::size_t index) { return FlagGiven(given, index); };
  if (flag(kListPresets)) {
    ListPresets();
    return 0;
  }
  MapExports& exports = line.exports;
  if (given[kExportGradient]) exports.gradient = *given[kExportGradient];
  if (given[kExportLut]) exports.lut = *given[kExportLut];
  if (given[kLutSize]) {
    const auto size =
        ParseWholeNumber(*given[kLutSize], kOptions[kLutSize].least, kOptions[kLutSize].most);
    if (!size)
      return Usage("--lut-size: '" + *given[kLutSize] + "' is not a whole number from " +
                   std::to_string(kOptions[kLutSize].least) + " to " +
                   std::to_string(kOptions[kLutSize].most));
    exports.lutSize = static_cast<int>(*size);
  }
  if (const std::string problem =
          MapExportsProblem(exports, TypedMap(settings), given[kLutSize].has_value());
      !problem.empty())
    return Usage(problem);
  for (const std::string& file : line.files)
    if (!exports.lut.empty() && file == exports.lut)
      return Usage("--export-lut: '" + file + "' is also one of the pictures named");
  if (given[kOutputDir]) naming.outputDir = *given[kOutputDir];
  if (given[kSuffix]) naming.suffix = *given[kSuffix];
  naming.inPlace = flag(kInPlace);
  naming.recursive = flag(kRecursive);
  settings.again = flag(kAgain);
  line.force = flag(kForce);
  const bool noClobber = flag(kNoClobber), quiet = flag(kQuiet), verbose = flag(kVerbose);
  settings.memory = DefaultMemoryBudget();
  if (given[kMemory] && !given[kMemory]->empty()) {
    const std::string& memory = *given[kMemory];
    const std::size_t digits = memory.find_first_not_of("0123456789");
    const std::string_view unit =
        digits == std::string::npos ? "" : std::string_view(memory).substr(digits);
    const int shift = unit.empty()                 ? 0
                      : unit == "K" || unit == "k" ? 10
                      : unit == "M" || unit == "m" ? 20
                      : unit == "G" || unit == "g" ? 30
                                                   : -1;
    const auto value =
        ParseWholeNumber(std::string_view(memory).substr(0, digits), 1, UINT64_MAX >> 30);
    if (shift < 0 || !value)
      return Usage("--memory: '" + memory + "' is not a size such as 512M or 4G");
    settings.memory = *value << shift;
  }
  settings.maxStreamedPixels =
      given[kMaxPixels] ? settings.maxPixels
                        : std::max(settings.maxPixels, settings.memory / kStreamedBytesPerPixel);
  if (quiet && verbose) return Usage("--quiet and --verbose cannot both be given");
  settings.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;
  settings.replace = !noClobber;
  // For testing and measuring: force the row kernel.
  if (const char* kernel = std::getenv("MONOCOLOR_KERNEL")) {
    const std::string k = kernel;
    // Only the kernels built here: another architecture's would quietly run the scalar row.
    std::string names = KernelName(Kernel::Auto);
    bool built = k.empty() || k == names;
    for (const KernelInfo& each : Kernels()) {
      names += std::string(", ") + each.name;
      built = built || k == each.name;
    }
    if (!built) return Usage("MONOCOLOR_KERNEL: '" + k + "' is not one of " + names);
    if (!k.empty()) KernelOfName(k, settings.kernel);
  }

  if (noClobber && line.force) return Usage("-n and -f cannot both be given");
  if (noClobber && naming.inPlace) return Usage("-n and --in-place cannot both be given");
  if (given[kSuffix] && naming.suffix.empty())
    return Usage(
        "--suffix: the suffix may not be empty; it is what tells each output from its "
        "input");
  // Only an input replaced by its output can have been recoloured before.
  if (settings.again && !naming.inPlace)
    return Usage("--again is for --in-place, which alone recolours its inputs over themselves");
  if (!naming.suffix.empty() && naming.suffix.find('/') != std::string::npos)
    return Usage("--suffix: '" + naming.suffix + "' holds a /; it names no folder");
  if (given[kFilesFrom]) line.filesFrom = *given[kFilesFrom];
  line.nul = flag(kNull);
  if (line.nul && line.filesFrom.empty()) return Usage("-0 is for --files-from's list");
  if (given[kShard]) {
    Shard shard;
    std::string problem;
    if (!ParseShard(*given[kShard], shard, problem)) return Usage(problem);
    naming.shard = shard;
  }
  if (given[kReport]) line.report = *given[kReport];
  naming.format = settings.format;
  settings.inPlace = naming.inPlace;
  settings.makeParents = naming.recursive;
  return std::nullopt;
}

// Parses the command line into line; an exit status when the command ends
// here (help, version, a usage error). The defaults shown are the settings'
// own.
std::optional<int> ParseCommandLine(int argc, char** argv, CommandLine& line) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  CLI::App app{
      "Recolours images as two-tone pictures: each pixel's luminance picks a blend between\n"
      "a bright and a dark colour (white and black give grey-scale). Reads and writes\n" +
          FormatList("and") +
          "; writes the format --format or the output's extension names,\n"
          "else the input's.\n\n"
          "  monocolor [options] INPUT OUTPUT\n"
          "  monocolor [options] -o DIR INPUT...\n"
          "  monocolor [options] --suffix TEXT INPUT...\n"
          "  monocolor [options] --in-place INPUT...\n\n"
          "An INPUT of - reads standard input, an OUTPUT of - writes standard output.\n",
      "monocolor"};
  app.set_version_flag("--version", MONOCOLOR_VERSION);
  app.formatter(WrappingFormatter(HelpWidth()));
  app.footer(
      std::string("Colours: ") + kColourForms + ",\nor " + kCssColourForms +
      ", for example #FFE0A0, #fe8,\n255,224,160, 'rgb(255 224 160)', 'hsl(40 100% 81%)' or "
      "navy.\n\n"
      "Each pixel's luminance Y (0 to 255) picks its colour from the stops of the map\n"
      "(dark at 0 and bright at 255, or --stops, --mid, --black-point, --white-point):\n"
      "below the first stop the first colour, above the last the last, and between\n"
      "stops p1:c1 and p2:c2 each channel is (c1 x (p2 - Y) + c2 x (Y - p1)) / (p2 - p1),\n"
      "truncating; a hint at H of the way bends t = (Y - p1) / (p2 - p1) to\n"
      "t^(ln 0.5 / ln H). --interpolate linear, oklab or oklch mixes the stops' colours\n"
      "in that space instead and rounds to nearest. At --strength P each channel is\n"
      "then (original x (255 - s) + new x s) / 255, s = P x 2.55.\n"
      "--stops also takes a CSS linear-gradient(): its colours, positions, hints and\n"
      "'in SPACE' (a direction or angle is ignored). --preset NAME is a named map\n"
      "(--list-presets shows them); --gradient FILE reads one from a GIMP .ggr or a\n"
      "CLUT picture. --export-gradient FILE.ggr and --export-lut FILE.cube (a 3D LUT of\n"
      "--lut-size points an axis) or FILE.png (a 256 x 1 CLUT) write the map; no INPUT\n"
      "is needed.\n"
      "Colours are sRGB's, as in CSS: in a picture whose ICC profile is another space\n"
      "(Display P3, Adobe RGB) they are turned into it so that they display as typed;\n"
      "--colour-space image keeps the numbers as typed.\n\n"
      "An existing output is replaced, atomically and keeping its mode, owner and group;\n"
      "with -n it is left alone and reported. One you may not write yourself is refused.\n"
      "In the INPUT OUTPUT form, with standard input and standard error on a terminal,\n"
      "an existing OUTPUT that is not INPUT is replaced only if you answer y; -f does not\n"
      "ask. A symbolic link is written through: its target gets the new picture.\n\n"
      "With -o DIR, --suffix or --in-place, each INPUT names its output: DIR/x.jpg,\n"
      "xSUFFIX.jpg beside it, or itself; with --format the extension follows the\n"
      "format (x.jpg becomes x.webp). -o makes DIR when missing. Only --in-place\n"
      "replaces an INPUT: an output that is one (by name or through a link) is refused.\n"
      "INPUTs that are not images by their first bytes (unless their extension names\n"
      "a format) are skipped and counted, named with -v, and so are those whose name\n"
      "ends in SUFFIX already; a missing INPUT fails alone. With -r a directory INPUT\n"
      "is walked and its tree mirrored under DIR; links to directories are not\n"
      "followed, and no link that appears while a batch runs is read or written\n"
      "through: that file fails, nothing written.\n\n"
      "Every file monocolor writes is marked in its XMP with the map applied (and its\n"
      "EXIF Software with monocolor's name), --strip or not; --in-place leaves a\n"
      "marked INPUT alone, recoloured already, unless --again. BMP holds no mark.\n\n"
      "16-bit PNG and TIFF input stays 16-bit in PNG and TIFF output (see --depth); other\n"
      "outputs hold 8 bits a channel. Alpha is kept in PNG, TIFF, WebP and BMP outputs (BMP\n"
      "then 32-bit); JPEG has none, so there transparent pixels are laid over --background.\n"
      "Where the EXIF orientation cannot reach the output (with --strip, or into BMP,\n"
      "which has no EXIF) the picture is turned upright as with --auto-orient. What of an\n"
      "input its output cannot hold (frames, pages, 16 bits, metadata) is named in a\n"
      "warning line. An output extension naming no format monocolor writes is an error,\n"
      "unless --format is given.\n\n"
      "Every page of a TIFF is recoloured, each with its own size, profile and metadata;\n"
      "a TIFF output keeps them all in order, other outputs the first (said in a\n"
      "warning) or, with --frames, each page numbered. All pages together are held,\n"
      "within --max-pixels.\n\n"
      "Exit status: 0 when every file was written or left alone (by -n, or by\n"
      "--in-place as recoloured already), 1 when one was not, 2 for a usage error,\n"
      "128 + N when ended by signal N (130 for Ctrl-C, 141 when standard output's\n"
      "reader goes away).\n");
  // What CLI11 fills for each row of kOptions.
  struct Slot {
    std::string text;
    bool flag = false;
    CLI::Option* option = nullptr;
  };
  std::vector<Slot> slots(kOptionCount);
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptions[i];
    Slot& slot = slots[i];
    const std::string names =
        (row.letter != 0 ? std::string{'-', row.letter, ','} : std::string()) +
        std::string(row.name);
    std::string help(row.help);
    if (!row.machineDefault.empty())
      help += " (default: " + std::string(row.machineDefault) + ", " + MachineDefault(i, cores) +
              " here)";
    if (row.type.empty()) {
      slot.option = app.add_flag(names, slot.flag, help);
      continue;
    }
    slot.option = app.add_option(names, slot.text, help)->type_name(std::string(row.type));
    if (row.showDefault) slot.option->default_str(std::string(row.defaultText));
    slot.option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  app.add_option("FILES", line.files, "INPUT OUTPUT, or the INPUTs with -o")->type_name("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError& e) {
    // CLI11 says "The following argument(s) was/were not expected: ...".
    const std::string what = e.what();
    return Usage(NotAnOption(app, what.substr(what.find(": ") + 2)));
  } catch (const CLI::ArgumentMismatch& e) {
    // An option at the end without its value: "NAME: 1 required TYPE missing".
    const std::string what = e.what();
    return Usage(what.substr(0, what.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    return Usage(e.what());
  }
  OptionTexts given;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const Slot& slot = slots[i];
    if (!kOptions[i].type.empty() && slot.option->count() > 1)
      return Usage(slot.option->get_name() + " is given more than once");
    if (slot.option->count() > 0) given[i] = kOptions[i].type.empty() ? "true" : slot.text;
  }
  line.settings.threads = static_cast<int>(cores);
  if (const std::string problem = ApplyFileOptions(given, OptionNaming::Command, line.settings);
      !problem.empty())
    return Usage(problem);
  return ApplyCommandOptions(given, line);
}

// Runs what the command line asks for; the exit status.
int Run(CommandLine& line) {
  Settings& settings = line.settings;
  Naming& naming = line.naming;
  std::string problem;
  const bool batch = !naming.outputDir.empty() || !naming.suffix.empty() || naming.inPlace;
  if (!line.filesFrom.empty()) {
    if (!batch)
      return Usage("--files-from needs -o DIR, --suffix or --in-place to name its outputs");
    const std::size_t named = line.files.size();
    if (!ReadNameList(line.filesFrom, line.nul, line.files, problem)) return Usage(problem);
    naming.listed = line.files.size() - named;
    settings.makeParents = true;
  }
  if (naming.shard && !batch)
    return Usage("--shard needs -o DIR, --suffix or --in-place to name its outputs");
  if (!line.exports.gradient.empty() || !line.exports.lut.empty()) {
    std::vector<std::string> leftAlone;
    if (!WriteMapExports(line.exports, TypedMap(settings), settings.replace, leftAlone, problem)) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      return 1;
    }
    if (settings.verbosity != Verbosity::Quiet)
      for (const std::string& left : leftAlone) std::fprintf(stderr, "%s\n", left.c_str());
    if (line.files.empty()) return 0;
  }
  JobList list;
  if (!PlanJobs(line.files, naming, list, problem)) return Usage(problem);
  std::vector<Job>& jobs = list.jobs;
  // The report is written as the files are done, those not worked first.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> reportFile(nullptr, &std::fclose);
  if (!line.report.empty()) {
    reportFile.reset(std::fopen(line.report.c_str(), "w"));
    if (!reportFile)
      return Usage("--report: " + line.report + ": cannot be written: " + std::strerror(errno));
  }
  ReportFile report(reportFile.get());
  for (const auto& [unworked, status] :
       {std::pair{&list.skipped, "skipped"}, {&list.failed, "failed"}})
    for (const Unworked& each : *unworked) {
      ReportEntry entry;
      entry.input = each.input;
      entry.status = status;
      entry.error = each.line;
      report.Write(entry);
    }
  // An extension we do not write is a mistake, never a reason to write
  // another format under that name; a batch's missing input fails alone.
  for (const Job& job : jobs) {
    const std::string_view ext = ExtensionOf(job.output);
    if (!settings.format && job.output != "-" && !ext.empty() && !FormatOfPath(job.output) &&
        !(list.batch && job.from && !job.from->found.exists))
      return Usage(job.output + ": monocolor does not write ." + std::string(ext) +
                   " files; name a " + FormatList() +
                   " file, leave the extension off, or give --format");
  }
  if (settings.verbosity == Verbosity::Verbose)
    for (const Unworked& skipped : list.skipped) std::fprintf(stderr, "%s\n", skipped.line.c_str());
  for (const Unworked& failed : list.failed) std::fprintf(stderr, "%s\n", failed.line.c_str());
  const std::size_t skipped = list.notImages + list.carrySuffix + list.sameFile;
  if (jobs.empty() && !list.failed.empty()) {
    if (list.batch && settings.verbosity != Verbosity::Quiet)
      std::fprintf(stderr,
                   "monocolor: 0 done, %zu skipped, %zu failed; 0.0 MB in, 0.0 MB out; 0.00 s\n",
                   skipped, list.failed.size());
    return 1;
  }
  // A shard's share of a short list may hold no image, or nothing: nothing
  // for it to do.
  if (jobs.empty() && list.carrySuffix == 0 && !naming.shard) {
    std::fprintf(stderr, "monocolor: no images found (%zu files skipped)\n", skipped);
    return 1;
  }
  // Each one written by an earlier run: nothing to do.
  if (jobs.empty()) {
    if (settings.verbosity != Verbosity::Quiet)
      std::fprintf(stderr,
                   "monocolor: 0 done, %zu skipped, 0 failed; 0.0 MB in, 0.0 MB out; 0.00 s\n",
                   skipped);
    return 0;
  }
  const Job& first = jobs.front();
  if (first.input == "-" && ::isatty(STDIN_FILENO))
    return Usage("standard input is a terminal; pipe an image into it, or name a file");
  if (first.output == "-" && ::isatty(STDOUT_FILENO))
    return Usage("standard output is a terminal; redirect it to a file or a pipe");

  bool made = false;
  if (!MakeOutputDir(naming, list, made, problem)) return Usage(problem);
  if (made && settings.verbosity == Verbosity::Verbose)
    std::fprintf(stderr, "monocolor: made %s\n", naming.outputDir.c_str());
  // Two names where three were meant (a shell pattern that matched two
  // photos) would replace the second: on a terminal, ask first, as cp -i does.
  struct stat existing;
  std::error_code ec;
  if (!list.batch && settings.replace && !line.force && first.input != "-" && first.output != "-" &&
      ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO) &&
      ::stat(first.output.c_str(), &existing) == 0 &&
      !std::filesystem::equivalent(first.input, first.output, ec) && !MayReplace(first.output)) {
    std::fprintf(stderr, "%s: exists, left as it is\n", first.output.c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  const Tally tally = RunAll(jobs, settings, report);
  if (tally.brokenPipe) return 128 + SIGPIPE;
  if ((list.batch || jobs.size() > 1) && settings.verbosity != Verbosity::Quiet) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "monocolor: %zu done, %zu skipped, %zu failed; %s in, %s out; %.2f s\n",
                 tally.done, tally.skipped + skipped, tally.failed + list.failed.size(),
                 Megabytes(tally.bytesIn).c_str(), Megabytes(tally.bytesOut).c_str(), took.count());
  }
  return tally.failed == 0 && list.failed.empty() ? 0 : 1;
}

}  // namespace
}  // namespace monocolor

int main(int argc, char** argv) {
  // Comes first, so that it is in place before RunAll starts its threads and any output is
  // written.
  monocolor::HandleInterrupts();
  monocolor::CommandLine line;
  // Tests whether there is a status, not its value: --help gives 0 and must still end the program
  // here.
  if (const std::optional<int> status = monocolor::ParseCommandLine(argc, argv, line))
    return *status;
  return monocolor::Run(line);
}
