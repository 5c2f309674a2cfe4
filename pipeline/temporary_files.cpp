#include "temporary_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace monocolor {
namespace {

// The one piece of process-wide state of one file's work: the temporary files
// an interrupt must clean up. Never destroyed, so that an interrupt's thread
// may use it until the process ends.
struct Temporary {
  int folder;  // held open until the file is renamed or removed
  std::string name;
};
struct Registry {
  std::mutex mutex;
  std::vector<Temporary> temps;
  bool interrupted = false;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void RemoveTemporaryFilesForGood() {
  Registry& registry = TheRegistry();
  // Held until the end: no file is created or renamed after this.
  registry.mutex.lock();
  registry.interrupted = true;
  for (const Temporary& temp : registry.temps) ::unlinkat(temp.folder, temp.name.c_str(), 0);
}

int CreateTemporaryFile(int folder, const std::string& name, int mode) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.interrupted) {
    errno = EINTR;
    return -1;
  }
  const int held = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (held < 0) return -1;
  const int fd =
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    const int code = errno;
    ::close(held);
    errno = code;
    return -1;
  }
  registry.temps.push_back({held, name});
  return fd;
}

namespace {

// Forgets temp, which is renamed or removed; the lock is held.
void Forget(Registry& registry, int folder, const std::string& temp) {
  struct stat asked;
  if (::fstat(folder, &asked) != 0) return;
  for (auto it = registry.temps.begin(); it != registry.temps.end(); ++it) {
    struct stat held;
    if (it->name == temp && ::fstat(it->folder, &held) == 0 && held.st_dev == asked.st_dev &&
        held.st_ino == asked.st_ino) {
      ::close(it->folder);
      registry.temps.erase(it);
      return;
    }
  }
}

// 0 when what stat tells of may be replaced, else why not.
int Refusal(const struct stat* there, const std::optional<FileId>& expected) {
  if (expected) {
    return there != nullptr && !S_ISLNK(there->st_mode) &&
                   FileId{static_cast<std::uint64_t>(there->st_dev),
                          static_cast<std::uint64_t>(there->st_ino)} == *expected
               ? 0
               : ESTALE;
  }
  if (there == nullptr) return 0;
  return S_ISLNK(there->st_mode) ? ELOOP : S_ISDIR(there->st_mode) ? EISDIR : 0;
}

// With replace false: fails with EEXIST when name exists.
int RenameNoReplace(int folder, const char* temp, const char* name) {
  int result = ::renameat2(folder, temp, folder, name, RENAME_NOREPLACE);
  // Some file systems cannot; a hard link refuses an existing name too.
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    result = ::linkat(folder, temp, folder, name, 0);
    if (result == 0) ::unlinkat(folder, temp, 0);
  }
  return result;
}

int Replace(int folder, const char* temp, const char* name, const std::optional<FileId>& expected) {
  struct stat there;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (::renameat2(folder, temp, folder, name, RENAME_EXCHANGE) == 0) {
      // What was at name is at temp now: removed when it may be replaced,
      // else put back.
      const int refusal = Refusal(
          ::fstatat(folder, temp, &there, AT_SYMLINK_NOFOLLOW) == 0 ? &there : nullptr, expected);
      if (refusal == 0) {
        ::unlinkat(folder, temp, 0);
        return 0;
      }
      ::renameat2(folder, temp, folder, name, RENAME_EXCHANGE);
      errno = refusal;
      return -1;
    }
    if (errno == ENOENT) {
      // Nothing there to exchange with.
      if (const int refusal = Refusal(nullptr, expected)) {
        errno = refusal;
        return -1;
      }
      if (RenameNoReplace(folder, temp, name) == 0) return 0;
      if (errno == EEXIST) continue;  // made meanwhile: exchanged next time
      return -1;
    }
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // No exchange on this file system: checked, then renamed.
    const bool exists = ::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (const int refusal = Refusal(exists ? &there : nullptr, expected)) {
      errno = refusal;
      return -1;
    }
    return ::renameat(folder, temp, folder, name);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int RenameTemporaryFile(int folder, const std::string& temp, const std::string& name, bool replace,
                        const std::optional<FileId>& expected) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  const int result = replace ? Replace(folder, temp.c_str(), name.c_str(), expected)
                             : RenameNoReplace(folder, temp.c_str(), name.c_str());
  const int code = errno;
  if (result == 0) Forget(registry, folder, temp);
  errno = code;
  return result;
}

void RemoveTemporaryFile(int folder, const std::string& temp) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  ::unlinkat(folder, temp.c_str(), 0);
  Forget(registry, folder, temp);
}

}  // namespace monocolor
