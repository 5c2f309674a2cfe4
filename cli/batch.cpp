#include "batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "descriptor.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;

// "cam/" and "cam" are both named "cam".
fs::path NameOf(const fs::path& path) {
  const fs::path name = path.filename();
  return name.empty() ? path.parent_path().filename() : name;
}

std::string StemOf(const std::string& input) {
  const std::string name = NameOf(input).string();
  const std::string_view ext = ExtensionOf(name);
  return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

// Whether a file's first bytes are those of an image we read.
bool HoldsAnImage(int fd) {
  std::array<std::uint8_t, 64> head{};
  std::size_t have = 0;
  while (have < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + have, head.size() - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  return DetectFormat({head.data(), have}).has_value();
}

// A file met by the walk: its path as the command names it, and its place.
struct Walked {
  fs::path path;
  Place place;
  bool image = false;
};

// The regular files under the folder open as fd, at path, whose place is
// folder's below it. Links to files are taken; links to directories are not
// walked, so no loop of links traps the walk. The output directory, when it
// lies inside, holds outputs, not inputs. One descriptor a level is held
// while the level is walked.
bool Walk(int fd, const fs::path& path, const Place& folder, const std::optional<FileId>& outputDir,
          std::vector<Walked>& files, std::string& problem) {
  const int listed = ::dup(fd);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    if (listed >= 0) ::close(listed);
    problem = path.string() + ": cannot be walked: " + std::strerror(errno);
    return false;
  }
  std::vector<std::pair<std::string, FileId>> below;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat s;
    if (::fstatat(fd, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(s.st_mode)) {
      if (IdOf(s) != outputDir) below.emplace_back(name, IdOf(s));
      continue;
    }
    Walked file{path / name, folder, false};
    file.place.name = name;
    file.place.found = {true, S_ISLNK(s.st_mode), IdOf(s), IdOf(s)};
    if (file.place.found.link) {
      if (::fstatat(fd, name.c_str(), &s, 0) != 0) continue;
      file.place.found.target = IdOf(s);
    }
    if (!S_ISREG(s.st_mode)) continue;
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const Fd opened(::openat(fd, name.c_str(), file.place.found.link ? flags : flags | O_NOFOLLOW));
    struct stat o;
    file.image = opened.get() >= 0 && ::fstat(opened.get(), &o) == 0 &&
                 IdOf(o) == file.place.found.target && HoldsAnImage(opened.get());
    files.push_back(std::move(file));
  }
  ::closedir(dir);
  for (const auto& [name, id] : below) {
    const Fd sub(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat s;
    // Gone, swapped for a link, or not ours to read: not walked.
    if (sub.get() < 0 && errno != EACCES && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
      problem = (path / name).string() + ": cannot be walked: " + std::strerror(errno);
      return false;
    }
    if (sub.get() < 0 || ::fstat(sub.get(), &s) != 0 || IdOf(s) != id) continue;
    Place inner = folder;
    inner.folders.push_back(name);
    inner.folderIds.push_back(id);
    if (!Walk(sub.get(), path / name, inner, outputDir, files, problem)) return false;
  }
  return true;
}

// The files under dir, sorted, so that the order of the jobs is the same
// whatever order the file system lists them in.
bool FilesUnder(const std::string& dir, const std::optional<FileId>& outputDir,
                std::vector<Walked>& files, std::string& problem) {
  const Fd root(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat s;
  if (root.get() < 0 || ::fstat(root.get(), &s) != 0) {
    problem = dir + ": cannot be walked: " + std::strerror(errno);
    return false;
  }
  Place folder;
  folder.root = dir;
  folder.rootId = IdOf(s);
  if (!Walk(root.get(), dir, folder, outputDir, files, problem)) return false;
  std::sort(files.begin(), files.end(),
            [](const Walked& a, const Walked& b) { return a.path < b.path; });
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
    std::error_code ec;
    if (fs::is_directory(names[0], ec))
      list.failed.push_back(names[0] +
                            ": is a directory; to recolour the pictures in it, give -r with "
                            "-o DIR, --suffix or --in-place");
    else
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

  std::optional<FileId> outputDir;
  if (struct stat s; !naming.outputDir.empty() && ::stat(naming.outputDir.c_str(), &s) == 0)
    outputDir = IdOf(s);
  // A file whose name ends in the suffix is an output of an earlier run.
  auto carries = [&](const fs::path& input) {
    if (naming.suffix.empty() || !StemOf(input.string()).ends_with(naming.suffix)) return false;
    ++list.carrySuffix;
    list.skipped.push_back(input.string() + ": its name ends in " + naming.suffix +
                           " already, skipped");
    return true;
  };
  auto notImage = [&](const fs::path& input) {
    ++list.notImages;
    list.skipped.push_back(input.string() + ": not an image, skipped");
  };
  // Where the output of input goes, relative standing for the folders
  // between a walked directory and the file.
  auto add = [&](const fs::path& input, const fs::path& relative, std::optional<Place> from) {
    fs::path output;
    if (naming.inPlace)
      output = input;
    else if (!naming.outputDir.empty())
      // A file at the top of a walked directory goes straight into DIR, not DIR/.
      output = (relative.empty() || relative == "." ? fs::path(naming.outputDir)
                                                    : fs::path(naming.outputDir) / relative) /
               OutputFileName(input, naming);
    else
      output = input.parent_path() / OutputFileName(input, naming);
    Job job{input.string(), output.string(), std::move(from)};
    if (job.from) {
      job.to = job.from;
      if (!naming.inPlace) {
        job.to->name = fs::path(OutputFileName(input, naming)).filename().string();
        job.to->found = FoundAt(job.output);
      }
      if (!naming.outputDir.empty()) {
        job.to->root = naming.outputDir;
        job.to->rootId = outputDir;
        job.to->folderIds.clear();  // made as the run reaches them
      }
    }
    list.jobs.push_back(std::move(job));
  };
  for (const std::string& name : names) {
    if (name == "-") {
      problem = "'-' (standard input) has no name to write its output under";
      return false;
    }
    std::error_code ec;
    if (!naming.recursive && fs::is_directory(name, ec)) {
      list.failed.push_back(name + ": is a directory; add -r to recolour the pictures in it");
      continue;
    }
    if (!naming.recursive || !fs::is_directory(name, ec)) {
      if (carries(name)) continue;
      // A regular file that is no image, unless its name says it is one
      // (that one is damaged, and fails as such).
      struct stat s;
      if (!FormatOfPath(name) && ::stat(name.c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
        const Fd opened(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (opened.get() >= 0 && !HoldsAnImage(opened.get())) {
          notImage(name);
          continue;
        }
      }
      add(name, {}, PlaceOf(name));
      continue;
    }
    std::vector<Walked> files;
    if (!FilesUnder(name, outputDir, files, problem)) return false;
    for (Walked& file : files) {
      if (carries(file.path)) continue;
      if (!file.image) {
        notImage(file.path);
        continue;
      }
      add(file.path, file.path.parent_path().lexically_relative(name), std::move(file.place));
    }
  }

  // In place, a file named twice (by a link, or a folder and a name in it)
  // is recoloured once: the second would recolour the first's output.
  if (naming.inPlace) {
    std::map<FileId, std::string> seen;
    std::erase_if(list.jobs, [&](const Job& job) {
      if (!job.from || job.from->found.target == FileId{}) return false;
      const auto [it, first] = seen.emplace(job.from->found.target, job.input);
      if (first) return false;
      ++list.sameFile;
      list.skipped.push_back(job.input + ": the same file as " + it->second + ", recoloured once");
      return true;
    });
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
  // The same by the files the names are now: only --in-place replaces an
  // input, through whatever name or link.
  if (naming.inPlace) return true;
  std::map<FileId, const Job*> read;
  // A link to nothing leads to no file (its target is no inode).
  for (const Job& job : list.jobs)
    if (job.from && job.from->found.target != FileId{}) read.emplace(job.from->found.target, &job);
  for (const Job& job : list.jobs) {
    if (!job.to || job.to->found.target == FileId{}) continue;
    const auto it = read.find(job.to->found.target);
    if (it == read.end()) continue;
    problem = it->second == &job ? job.output + " is the same file as its input " + job.input +
                                       "; only --in-place replaces inputs"
                                 : job.output + " would be both read and written";
    return false;
  }
  return true;
}

bool MakeOutputDir(const Naming& naming, JobList& list, bool& made, std::string& problem) {
  made = false;
  if (naming.outputDir.empty()) return true;
  std::error_code ec;
  made = fs::create_directories(naming.outputDir, ec);
  struct stat s;
  if (!made && !fs::is_directory(naming.outputDir)) {
    problem = "-o: '" + naming.outputDir + "' is not a directory" +
              (ec ? " and cannot be made: " + ec.message() : "");
    return false;
  }
  if (::stat(naming.outputDir.c_str(), &s) != 0) {
    problem = "-o: '" + naming.outputDir + "' cannot be read: " + std::strerror(errno);
    return false;
  }
  for (Job& job : list.jobs)
    if (job.to) job.to->rootId = IdOf(s);
  return true;
}

}  // namespace monocolor
