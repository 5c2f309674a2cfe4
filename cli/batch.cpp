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
#include <cstdio>
#include <cstdlib>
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
};

// Whether the walked file, opened now by its path, is the one the walk met
// and holds an image by its first bytes: only the files a run takes are
// opened, not all a walk meets.
bool WalkedImage(const Walked& file) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const Fd opened(::open(file.path.c_str(), file.place.found.link ? flags : flags | O_NOFOLLOW));
  struct stat o;
  return opened.get() >= 0 && ::fstat(opened.get(), &o) == 0 &&
         IdOf(o) == file.place.found.target && HoldsAnImage(opened.get());
}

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
    Walked file{path / name, folder};
    file.place.name = name;
    file.place.found = {true, S_ISLNK(s.st_mode), IdOf(s), IdOf(s)};
    if (file.place.found.link) {
      if (::fstatat(fd, name.c_str(), &s, 0) != 0) continue;
      file.place.found.target = IdOf(s);
    }
    if (!S_ISREG(s.st_mode)) continue;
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
      list.failed.push_back({names[0], names[0] +
                                           ": is a directory; to recolour the pictures in it, "
                                           "give -r with -o DIR, --suffix or --in-place"});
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
    list.skipped.push_back({input.string(), input.string() + ": its name ends in " + naming.suffix +
                                                " already, skipped"});
    return true;
  };
  auto notImage = [&](const fs::path& input) {
    ++list.notImages;
    list.skipped.push_back({input.string(), input.string() + ": not an image, skipped"});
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
        job.to->folders.clear();
        if (relative != ".")
          for (const fs::path& folder : relative) job.to->folders.push_back(folder.string());
        job.to->folderIds.clear();  // made as the run reaches them
      }
    }
    list.jobs.push_back(std::move(job));
  };
  // Every input named or walked, in order, before any is opened: a shard
  // takes its share of them first.
  struct Candidate {
    fs::path input, relative;
    std::optional<Walked> walked;  // met in a walked directory
    std::string failure;           // named, and refused before any work
  };
  std::vector<Candidate> candidates;
  for (std::size_t n = 0; n < names.size(); ++n) {
    const std::string& name = names[n];
    if (name == "-") {
      problem = "'-' (standard input) has no name to write its output under";
      return false;
    }
    std::error_code ec;
    if (!naming.recursive && fs::is_directory(name, ec)) {
      candidates.push_back({name,
                            {},
                            std::nullopt,
                            name + ": is a directory; add -r to recolour the pictures in it"});
      continue;
    }
    if (!naming.recursive || !fs::is_directory(name, ec)) {
      // A listed file's folders, below where the command runs.
      const fs::path folders = fs::path(name).parent_path().lexically_normal();
      const bool kept = n + naming.listed >= names.size() && folders.is_relative() &&
                        !folders.empty() && *folders.begin() != "..";
      candidates.push_back({name, kept ? folders : fs::path(), std::nullopt, {}});
      continue;
    }
    std::vector<Walked> files;
    if (!FilesUnder(name, outputDir, files, problem)) return false;
    for (Walked& file : files) {
      const fs::path relative = file.path.parent_path().lexically_relative(name);
      candidates.push_back({file.path, relative, std::move(file), {}});
    }
  }
  if (naming.shard) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.input < b.input; });
    std::size_t position = 0;
    std::erase_if(candidates,
                  [&](const Candidate&) { return !InShard(*naming.shard, position++); });
  }
  for (Candidate& candidate : candidates) {
    const fs::path& input = candidate.input;
    if (!candidate.failure.empty()) {
      list.failed.push_back({input.string(), candidate.failure});
      continue;
    }
    if (carries(input)) continue;
    if (candidate.walked) {
      if (!WalkedImage(*candidate.walked)) {
        notImage(input);
        continue;
      }
      add(input, candidate.relative, std::move(candidate.walked->place));
      continue;
    }
    // A regular file that is no image, unless its name says it is one (that
    // one is damaged, and fails as such).
    struct stat s;
    if (!FormatOfPath(input.string()) && ::stat(input.c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
      const Fd opened(::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      if (opened.get() >= 0 && !HoldsAnImage(opened.get())) {
        notImage(input);
        continue;
      }
    }
    add(input, candidate.relative, PlaceOf(input.string()));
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
      list.skipped.push_back(
          {job.input, job.input + ": the same file as " + it->second + ", recoloured once"});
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

bool ParseShard(const std::string& text, Shard& shard, std::string& problem) {
  const std::size_t slash = text.rfind('/');
  std::string index = slash == std::string::npos ? "" : text.substr(0, slash);
  const std::string count = slash == std::string::npos ? "" : text.substr(slash + 1);
  auto whole = [](const std::string& digits, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    value = std::stoull(digits);
    return true;
  };
  if (slash == std::string::npos || !whole(count, shard.count) || shard.count == 0) {
    problem = "--shard: '" + text + "' is not K/N, such as 0/8 or '$JOB_COMPLETION_INDEX/8'";
    return false;
  }
  if (index.starts_with("$")) {
    const std::string name = index.substr(1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) {
      problem = "--shard: the environment has no " + (name.empty() ? "variable named" : name);
      return false;
    }
    index = value;
    if (!whole(index, shard.index)) {
      problem = "--shard: " + name + " is '" + index + "', not a whole number";
      return false;
    }
  } else if (!whole(index, shard.index)) {
    problem = "--shard: '" + text + "' is not K/N, such as 0/8 or '$JOB_COMPLETION_INDEX/8'";
    return false;
  }
  if (shard.index >= shard.count) {
    problem = "--shard: " + std::to_string(shard.index) + " of " + std::to_string(shard.count) +
              " workers: the index is from 0 to " + std::to_string(shard.count - 1);
    return false;
  }
  return true;
}

bool ReadNameList(const std::string& path, bool nul, std::vector<std::string>& names,
                  std::string& problem) {
  const bool standardInput = path == "-";
  const Fd opened(standardInput ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string name = standardInput ? "standard input" : path;
  if (opened.get() < 0) {
    problem = "--files-from: " + name + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(opened.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = "--files-from: " + name + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  const char end = nul ? '\0' : '\n';
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = text.find(end, at);
    if (next == std::string::npos) next = text.size();
    std::string entry = text.substr(at, next - at);
    if (!nul && entry.ends_with('\r')) entry.pop_back();
    if (!entry.empty()) names.push_back(std::move(entry));
    at = next + 1;
  }
  return true;
}

std::string ReportLine(const ReportEntry& entry) {
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // A whole UTF-8 character is copied as it is; any other byte escaped.
      int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      for (int k = 1; k < length; ++k)
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) >> 6) != 2) length = 0;
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20 || length == 0) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      } else {
        out.append(text, i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length) - 1;
      }
    }
    return out + "\"";
  };
  char figures[160];
  std::snprintf(figures, sizeof figures,
                ", \"pixels\": %llu, \"bytes_in\": %llu, \"bytes_out\": %llu, \"seconds\": %.3f}\n",
                static_cast<unsigned long long>(entry.pixels),
                static_cast<unsigned long long>(entry.bytesIn),
                static_cast<unsigned long long>(entry.bytesOut), entry.seconds);
  return "{\"input\": " + quoted(entry.input) + ", \"output\": " + quoted(entry.output) +
         ", \"status\": \"" + entry.status +
         "\", \"error\": " + (entry.error.empty() ? std::string("null") : quoted(entry.error)) +
         figures;
}

}  // namespace monocolor
