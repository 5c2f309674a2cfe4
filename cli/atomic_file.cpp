/*
 * Replaces a file by filling a temporary one in the same directory and renaming it over the
 * target. Writing, permissions and fsync all come before the rename, so the target's name moves
 * only to contents already flushed. Once the temporary file exists, any failure leads to the
 * unlink, and the first error code is the one reported.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace monocolor {
namespace {

bool Fail(std::string& error, const std::string& what, int code) {
  error = what + ": " + std::strerror(code);
  return false;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take fewer bytes than asked: if 4096 of 10000 go out, the loop continues with
    // the other 5904.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// A new, hidden file beside path. Created with mode 0666 so that the umask
// applies as it does to any file the user makes.
int CreateTemporary(const std::string& path, std::string& temp) {
  const std::size_t slash = path.find_last_of('/');
  // Staying in the same directory keeps rename within one file system. "out/a.png" gives
  // "out/.a.png.", eight hex digits, then ".tmp".
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", random());
    temp = dir + "." + name + suffix + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name clash is worth another random suffix; other errors would recur.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error) {
  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Fail(error, "cannot write", EISDIR);

  std::string temp;
  const int fd = CreateTemporary(path, temp);
  if (fd < 0) return Fail(error, "cannot create the output", errno);
  // A file that is replaced keeps its permissions.
  bool ok = WriteAll(fd, bytes) && (!exists || ::fchmod(fd, existing.st_mode & 07777) == 0) &&
            ::fsync(fd) == 0;
  // Saved before close, which can overwrite errno.
  int code = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Fail(error, "cannot write", code);
  }
  return true;
}

}  // namespace monocolor
