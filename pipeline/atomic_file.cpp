#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include "descriptor.h"
#include "temporary_files.h"

namespace monocolor {
namespace {

constexpr char kBecameLink[] =
    "became a symbolic link during the run; not followed, nothing written";
constexpr char kReplaced[] = "was moved or replaced during the run; nothing written";

bool Fail(Failure& failure, const char* what, int code) {
  failure = {FailureKind::System, {}, what, code};
  return false;
}

bool Fail(Failure& failure, FailureKind kind, const char* what = "") {
  failure = {kind, {}, what, kind == FailureKind::Exists ? EEXIST : 0};
  return false;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The file a path names once its symbolic links are followed; a link to
// nothing names the file it would create.
bool FollowLinks(const std::string& path, std::string& target, Failure& error) {
  target = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat link;
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), to, sizeof to);
    if (n < 0) return Fail(error, "cannot follow the link", errno);
    if (static_cast<std::size_t>(n) == sizeof to)
      return Fail(error, "cannot follow the link", ENAMETOOLONG);
    const std::string next(to, static_cast<std::size_t>(n));
    target = next.front() == '/' ? next : DirectoryOf(target) + next;
  }
  return Fail(error, "cannot follow the link", ELOOP);
}

// The decision on the followed path; existing set when it exists.
bool MayWrite(const std::string& path, const std::string& target, bool replace, bool& exists,
              struct stat& existing, Failure& error) {
  struct stat name;
  if (!replace && ::lstat(path.c_str(), &name) == 0) return Fail(error, FailureKind::Exists);
  exists = ::stat(target.c_str(), &existing) == 0;
  if (!exists) return true;
  if (S_ISDIR(existing.st_mode)) return Fail(error, "cannot write", EISDIR);
  if (S_ISREG(existing.st_mode) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return Fail(error, "cannot write", errno);
  return true;
}

// A new, hidden file beside name in folder, registered so that an
// interrupt removes it.
int CreateTemporary(int folder, const std::string& name, int mode, std::string& temp) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", random());
    temp = "." + name + suffix + ".tmp";
    const int fd = CreateTemporaryFile(folder, temp, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The owner and group where the process may set them, then the mode; set-id
// bits only with the owner they were given for.
bool KeepOwnerAndMode(int fd, const struct stat& existing) {
  mode_t mode = existing.st_mode & 07777;
  if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    [[maybe_unused]] const int group = ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
  }
  return ::fchmod(fd, mode) == 0;
}

// A device or FIFO: what it takes cannot be swapped for a file.
bool WriteInto(int folder, const std::string& name, std::span<const std::uint8_t> bytes,
               Failure& error) {
  const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return Fail(error, "cannot write", errno);
  bool ok = WriteAll(fd, bytes);
  int code = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  return ok || Fail(error, "cannot write", code);
}

bool SamePlace(const Place& a, const Place& b) {
  return a.root == b.root && a.folders == b.folders && a.name == b.name;
}

}  // namespace

// The temporary file, written where told; bytes past its end leave zeros
// between.
class OutputFile::Temporary final : public ByteSink {
 public:
  explicit Temporary(int fd) : fd_(fd) {}
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (!problem_.empty()) return false;
    for (std::uint64_t at = offset; !bytes.empty();) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        code_ = n < 0 ? errno : ENOSPC;
        problem_ = std::string("cannot write: ") + std::strerror(code_);
        return false;
      }
      at += static_cast<std::uint64_t>(n);
      size_ = std::max(size_, at);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t n =
          ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  std::uint64_t size() const override { return size_; }
  const std::string& problem() const override { return problem_; }
  int code() const { return code_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
  std::string problem_;
  int code_ = 0;
};

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() {
  sink_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) RemoveTemporaryFile(folder_, temp_);
  temp_.clear();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

ByteSink* OutputFile::sink() { return sink_.get(); }

// Checks name in folder, where no link is followed (with expected only
// that very file), and makes the temporary file beside it; a device or
// FIFO is written into at the end. Takes folder.
bool OutputFile::OpenAt(int folder, const std::string& name, bool replace,
                        const std::optional<FileId>& expected, Failure& error) {
  folder_ = folder;
  name_ = name;
  replace_ = replace;
  expected_ = expected;
  struct stat existing;
  const bool exists = ::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !replace) return Fail(error, FailureKind::Exists);
  if (exists && S_ISLNK(existing.st_mode)) return Fail(error, FailureKind::Changed, kBecameLink);
  if (exists && S_ISDIR(existing.st_mode)) return Fail(error, "cannot write", EISDIR);
  if (exists && S_ISREG(existing.st_mode) &&
      ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno != ENOENT) return Fail(error, "cannot write", errno);
    return Fail(error, FailureKind::Changed, kReplaced);  // gone since
  }
  if (expected && (!exists || IdOf(existing) != *expected))
    return Fail(error, FailureKind::Changed, kReplaced);
  if (exists && !S_ISREG(existing.st_mode)) {
    into_ = true;
    return true;
  }
  // Private until it has the mode of the file it replaces; a new file gets
  // 0666 less the umask, as any file the user makes.
  fd_ = CreateTemporary(folder, name, exists ? 0600 : 0666, temp_);
  if (fd_ < 0) {
    temp_.clear();
    return Fail(error, "cannot create the output", errno);
  }
  if (exists) existing_ = existing;
  sink_ = std::make_unique<Temporary>(fd_);
  return true;
}

bool OutputFile::Open(const Job& job, const std::string& path, bool replace, Failure& error) {
  Abandon();
  into_ = false;
  existing_.reset();
  const bool named = path == job.output;
  std::optional<Place> place = named && job.to ? job.to : PlaceOf(path);
  if (job.to && !named && place) {
    // A file numbered beside the output, in its folder.
    const std::string name = place->name;
    place = job.to;
    place->name = name;
    place->found = {};
  }
  if (!place) return Fail(error, "cannot write", EISDIR);
  // The job's own input, through whatever name: that very file or nothing.
  std::optional<FileId> expected;
  if (named && job.from &&
      (SamePlace(*job.from, *place) || (place->found.exists && job.from->found.exists &&
                                        place->found.target == job.from->found.target)))
    expected = job.from->found.target;
  std::string replaced;
  Fd folder(OpenFolder(*place, true, replaced));
  if (folder.get() < 0)
    return !replaced.empty() ? Fail(error, FailureKind::Changed, replaced.c_str())
                             : Fail(error, "cannot create the output", errno);
  // A link that was there when the job was planned is written through, as
  // the user may have made it to be.
  struct stat there;
  if (replace && place->found.link &&
      ::fstatat(folder.get(), place->name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(there.st_mode) && IdOf(there) == place->found.id) {
    // Its first step from the folder held, not by the folder's name, where
    // the process can name that folder (/proc is there).
    char to[PATH_MAX];
    const ssize_t n = ::readlinkat(folder.get(), place->name.c_str(), to, sizeof to);
    if (n < 0) return Fail(error, "cannot follow the link", errno);
    if (static_cast<std::size_t>(n) == sizeof to)
      return Fail(error, "cannot follow the link", ENAMETOOLONG);
    const std::string held = "/proc/self/fd/" + std::to_string(folder.get());
    const std::string first(to, static_cast<std::size_t>(n));
    const std::string from = first.front() == '/' ? first
                             : ::access(held.c_str(), F_OK) == 0
                                 ? held + "/" + first
                                 : FolderPath(*place, place->folders.size()) + "/" + first;
    std::string target;
    if (!FollowLinks(from, target, error)) return false;
    const std::optional<Place> followed = PlaceOf(target);
    if (!followed) return Fail(error, "cannot write", EISDIR);
    const int inner = OpenFolder(*followed, false, replaced);
    if (inner < 0) return Fail(error, "cannot create the output", errno);
    return OpenAt(inner, followed->name, replace, expected, error);
  }
  const int held = folder.get();
  folder.release();
  return OpenAt(held, place->name, replace, expected, error);
}

bool OutputFile::Commit(std::span<const std::uint8_t> rest, Failure& error) {
  if (into_) {
    const bool ok = WriteInto(folder_, name_, rest, error);
    Abandon();
    return ok;
  }
  if (fd_ < 0) return Fail(error, "cannot write", EBADF);
  bool ok = sink_->Append(rest);
  int code = ok ? 0 : sink_->code();
  ok = ok && (!existing_ || KeepOwnerAndMode(fd_, *existing_)) && ::fsync(fd_) == 0;
  if (!ok && code == 0) code = errno;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && RenameTemporaryFile(folder_, temp_, name_, replace_, expected_) != 0) {
    ok = false;
    code = errno;
  }
  if (ok) {
    temp_.clear();
    Abandon();
    return true;
  }
  Abandon();
  if (code == EEXIST && !replace_) return Fail(error, FailureKind::Exists);
  if (code == ELOOP) return Fail(error, FailureKind::Changed, kBecameLink);
  if (code == ESTALE) return Fail(error, FailureKind::Changed, kReplaced);
  return Fail(error, "cannot write", code);
}

int OutputFile::sinkError() const { return sink_ != nullptr ? sink_->code() : 0; }

bool MayWriteOutput(const std::string& path, bool replace, Failure& error) {
  std::string target;
  bool exists;
  struct stat existing;
  return FollowLinks(path, target, error) &&
         MayWrite(path, target, replace, exists, existing, error);
}

bool WriteFileAtomically(const Job& job, const std::string& path,
                         std::span<const std::uint8_t> bytes, bool replace, Failure& error) {
  OutputFile file;
  return file.Open(job, path, replace, error) && file.Commit(bytes, error);
}

bool WriteStandardOutput(std::span<const std::uint8_t> bytes, Failure& error) {
  return WriteAll(STDOUT_FILENO, bytes) || Fail(error, "cannot write", errno);
}

}  // namespace monocolor
