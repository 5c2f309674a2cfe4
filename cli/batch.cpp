#include "batch.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

namespace monocolor {
namespace {

namespace fs = std::filesystem;

// "cam/" and "cam" are both named "cam".
fs::path NameOf(const fs::path& path) {
  const fs::path name = path.filename();
  return name.empty() ? path.parent_path().filename() : name;
}

// Whether a file's first bytes are those of an image we read: what the
// walk of a directory takes, leaving other files alone.
bool HoldsAnImage(const fs::path& path) {
  std::array<char, 64> head{};
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), head.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(head.data());
  return DetectFormat({bytes, static_cast<std::size_t>(in.gcount())}).has_value();
}

// The regular files under dir, sorted, so that the order of the jobs is the
// same whatever order the file system lists them in. Links to files are
// taken; links to directories are not walked, so no loop of links traps the
// walk. The output directory, when it lies inside, holds outputs, not inputs.
bool FilesUnder(const fs::path& dir, const std::string& outputDir, std::vector<fs::path>& files,
                std::string& problem) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored) && !outputDir.empty() &&
        fs::equivalent(it->path(), outputDir, ignored)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ignored)) files.push_back(it->path());
  }
  if (ec) {
    problem = dir.string() + ": cannot be walked: " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end());
  return true;
}

}  // namespace

std::string OutputFileName(const std::string& input, const Naming& naming) {
  const std::string name = NameOf(input).string();
  std::string ext(ExtensionOf(name));
  const std::string stem = ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
  if (naming.format && FormatOfPath(name) != naming.format)
    ext = CodecOf(*naming.format).extensions.front();
  return stem + naming.suffix + (ext.empty() ? "" : "." + ext);
}

bool PlanJobs(const std::vector<std::string>& names, const Naming& naming, JobList& list,
              std::string& problem) {
  list = {};
  list.batch = !naming.outputDir.empty() || !naming.suffix.empty() || naming.inPlace;
  if (!list.batch) {
    if (naming.recursive) {
      problem = "-r needs -o DIR, --suffix or --in-place to name its outputs";
      return false;
    }
    if (names.size() != 2) {
      problem = names.empty() ? "no INPUT and OUTPUT given"
                              : "expected INPUT and OUTPUT, or INPUTs with -o DIR, --suffix or "
                                "--in-place";
      return false;
    }
    list.jobs.push_back({names[0], names[1]});
    return true;
  }
  if (naming.inPlace && (!naming.outputDir.empty() || !naming.suffix.empty())) {
    problem = std::string("--in-place and ") + (naming.outputDir.empty() ? "--suffix" : "-o") +
              " cannot both be given";
    return false;
  }
  if (naming.inPlace && naming.format) {
    problem = "--in-place keeps each file's format, so --format cannot be given with it";
    return false;
  }
  if (names.empty()) {
    problem = "no INPUT given";
    return false;
  }

  // Where the output of input goes, relative standing for the folders
  // between a walked directory and the file.
  auto add = [&](const fs::path& input, const fs::path& relative) {
    fs::path output;
    if (naming.inPlace)
      output = input;
    else if (!naming.outputDir.empty())
      output = fs::path(naming.outputDir) / relative / OutputFileName(input, naming);
    else
      output = input.parent_path() / OutputFileName(input, naming);
    list.jobs.push_back({input.string(), output.string()});
  };
  for (const std::string& name : names) {
    if (name == "-") {
      problem = "'-' (standard input) has no name to write its output under";
      return false;
    }
    std::error_code ec;
    if (!naming.recursive || !fs::is_directory(name, ec)) {
      add(name, {});
      continue;
    }
    std::vector<fs::path> files;
    if (!FilesUnder(name, naming.outputDir, files, problem)) return false;
    for (const fs::path& file : files) {
      if (HoldsAnImage(file))
        add(file, file.parent_path().lexically_relative(name));
      else
        ++list.notImages;
    }
  }

  // Each output written once, and never one that another job reads.
  std::set<std::string> inputs, outputs;
  for (const Job& job : list.jobs) inputs.insert(fs::path(job.input).lexically_normal().string());
  for (const Job& job : list.jobs) {
    const std::string output = fs::path(job.output).lexically_normal().string();
    if (!outputs.insert(output).second) {
      problem = "two inputs would both write " + job.output;
      return false;
    }
    if (output != fs::path(job.input).lexically_normal().string() && inputs.count(output) != 0) {
      problem = job.output + " would be both read and written";
      return false;
    }
  }
  return true;
}

}  // namespace monocolor
