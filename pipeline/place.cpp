/*
 * Records where files are and opens their folders later, noticing when a folder has been swapped
 * in between. PlaceOf notes a path's folder, name and present identity, and Placed does this for
 * both ends of a job. OpenFolder then goes down from the root and compares the device and inode of
 * what it opens with those recorded.
 */
#include <fcntl.h>
#include <linux/openat2.h>
#include <monocolor/pipeline/place.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace monocolor {
namespace {

namespace fs = std::filesystem;

// A folder's descriptor from at, by openat2 where the kernel has it: no link
// on the way, nothing outside at.
int OpenBeneath(int at, const std::string& path) {
#ifdef SYS_openat2
  // Zeroed first, since the kernel refuses a call whose unused fields hold stray values.
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how));
#else
  // The same error a kernel without the call gives, so OpenFolder falls back to its walk either
  // way.
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

FileId IdOf(const struct stat& s) {
  return {static_cast<std::uint64_t>(s.st_dev), static_cast<std::uint64_t>(s.st_ino)};
}

// What is at path now, its links followed for target.
Found FoundAt(const std::string& path) {
  Found found;
  struct stat s;
  // Any failure, not just a missing file, gives the default Found.
  if (::lstat(path.c_str(), &s) != 0) return found;
  found.exists = true;
  found.link = S_ISLNK(s.st_mode);
  found.id = found.target = IdOf(s);
  // A link that leads nowhere gets an empty target id, while id stays that of the link itself.
  if (found.link) found.target = ::stat(path.c_str(), &s) == 0 ? IdOf(s) : FileId{};
  return found;
}

std::string FolderPath(const Place& place, std::size_t folders) {
  fs::path path = place.root;
  for (std::size_t i = 0; i < folders && i < place.folders.size(); ++i) path /= place.folders[i];
  return path.string();
}

// Returns a descriptor the caller must close, or -1 with errno set. A non-empty replaced tells a
// swapped folder from an ordinary failure.
int OpenFolder(const Place& place, bool make, std::string& replaced) {
  replaced.clear();
  auto changed = [&](std::size_t folders) {
    replaced = "its folder " + FolderPath(place, folders) +
               " was replaced during the run (by a link or another folder); not followed";
    errno = ELOOP;
    return -1;
  };
  // Links in the root's own path are followed; only the identity check below, made when rootId is
  // set, ties it to the folder recorded.
  int fd = ::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat s;
  if (fd < 0) return -1;
  if (place.rootId && (::fstat(fd, &s) != 0 || IdOf(s) != *place.rootId)) {
    ::close(fd);
    return changed(0);
  }
  if (place.folders.empty()) return fd;
  // The planned folders at once, and one by one (making them) when that
  // fails, to say which.
  if (place.folderIds.size() == place.folders.size()) {
    std::string below = place.folders.front();
    for (std::size_t i = 1; i < place.folders.size(); ++i) below += "/" + place.folders[i];
    const int inner = OpenBeneath(fd, below);
    // Comparing the last folder is enough here; on a mismatch the walk below finds which one
    // changed.
    if (inner >= 0 && ::fstat(inner, &s) == 0 && IdOf(s) == place.folderIds.back()) {
      ::close(fd);
      return inner;
    }
    if (inner >= 0) ::close(inner);
  }
  for (std::size_t i = 0; i < place.folders.size(); ++i) {
    const char* name = place.folders[i].c_str();
    // Only folders without a recorded id are made: with three folders and one id, the second and
    // third. One that exists already is fine.
    if (make && i >= place.folderIds.size() && ::mkdirat(fd, name, 0777) != 0 && errno != EEXIST) {
      // Kept aside because close may change errno.
      const int code = errno;
      ::close(fd);
      errno = code;
      return -1;
    }
    const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int code = errno;
    ::close(fd);
    // O_NOFOLLOW and O_DIRECTORY make a link or a plain file in the folder's place fail with one
    // of these codes.
    if (inner < 0 && (code == ELOOP || code == ENOTDIR)) return changed(i + 1);
    if (inner < 0) {
      errno = code;
      return -1;
    }
    fd = inner;
    if (i < place.folderIds.size() && (::fstat(fd, &s) != 0 || IdOf(s) != place.folderIds[i])) {
      ::close(fd);
      return changed(i + 1);
    }
  }
  return fd;
}

std::optional<Place> PlaceOf(const std::string& path) {
  const fs::path p(path);
  const std::string name = p.filename().string();
  // A path ending in a slash has an empty name and so no place.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  Place place;
  // For a bare pic.png the root is the current folder. If stat fails, rootId stays unset and
  // OpenFolder skips that check.
  place.root = p.has_parent_path() ? p.parent_path().string() : ".";
  struct stat s;
  if (::stat(place.root.c_str(), &s) == 0) place.rootId = IdOf(s);
  place.name = name;
  place.found = FoundAt(path);
  return place;
}

Job Placed(const Job& job) {
  Job placed = job;
  // A place already given is kept, since it holds what was seen earlier.
  if (!placed.from && job.input != "-") placed.from = PlaceOf(job.input);
  if (!placed.to && job.output != "-") placed.to = PlaceOf(job.output);
  return placed;
}

}  // namespace monocolor
