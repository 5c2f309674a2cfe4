#include "input_path.h"

#include <fcntl.h>
#include <monocolor/imageio/image_file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "descriptor.h"

namespace monocolor {
namespace {

constexpr char kBecameLink[] = "became a symbolic link during the run; not followed";
constexpr char kReplaced[] = "was replaced by another file during the run; not read";

// Enough for every format's signature.
constexpr std::size_t kSniffBytes = 64;

bool Fail(std::string& error, const std::string& what) {
  error = what;
  return false;
}

// What a path is, in words, when it is nothing the command reads.
const char* Unreadable(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not an image file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not an image file";
  if (S_ISSOCK(mode)) return "is a socket, not an image file";
  if (!S_ISREG(mode) && !S_ISFIFO(mode)) return "is not an image file";
  return nullptr;
}

}  // namespace

std::uint64_t InputByteLimit(std::uint64_t maxPixels) {
  constexpr std::uint64_t kMetadata = 64u << 20, kMax = std::numeric_limits<std::uint64_t>::max();
  if (maxPixels > (kMax - kMetadata) / 9) return kMax;
  return 9 * maxPixels + kMetadata;
}

InputBytes::InputBytes(std::size_t windowBytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  window_ = std::max(page, (windowBytes == 0 ? kInputWindowBytes : windowBytes) / page * page);
}

void InputBytes::clear() {
  if (mapped_) {
    ::munmap(data_, size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
  const std::scoped_lock lock(passing_);
  passed_.clear();
}

bool InputBytes::Reserve(std::size_t capacity) {
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

bool InputBytes::Map(int fd, std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) return false;
  // Read front to back, mostly, once.
  ::madvise(at, size, MADV_SEQUENTIAL);
  data_ = static_cast<std::uint8_t*>(at);
  size_ = capacity_ = size;
  mapped_ = true;
  return true;
}

void InputBytes::Passed(std::span<const std::uint8_t> bytes) {
  if (!mapped_ || bytes.empty() || bytes.data() < data_ ||
      bytes.data() + bytes.size() > data_ + size_)
    return;
  std::size_t start = static_cast<std::size_t>(bytes.data() - data_), end = start + bytes.size();
  const std::scoped_lock lock(passing_);
  // The run it joins, merged with every run it meets.
  auto it = passed_.upper_bound(start);
  if (it != passed_.begin() && std::prev(it)->second >= start) --it;
  while (it != passed_.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    it = passed_.erase(it);
  }
  // The windows wholly inside the run (the file's last one to its end) are
  // let go, and must be passed again to be let go again: bytes read after
  // are held again.
  const std::size_t first = (start + window_ - 1) / window_;
  std::size_t from = first * window_, to = from;
  while (to < size_ && std::min(size_, to + window_) <= end) to = std::min(size_, to + window_);
  if (to > from) {
    ::madvise(data_ + from, to - from, MADV_DONTNEED);
    windowsLetGo_ += (to - from + window_ - 1) / window_;
  } else {
    from = to = end;
  }
  if (start < from) passed_.emplace(start, from);
  if (to < end) passed_.emplace(to, end);
}

std::uint64_t InputBytes::windowsLetGo() const {
  const std::scoped_lock lock(passing_);
  return windowsLetGo_;
}

std::string DisplayName(const std::string& path) { return path == "-" ? "standard input" : path; }

bool ReadInput(const Job& job, std::uint64_t limit, std::uint64_t fileLimit, InputBytes& bytes,
               std::string& error) {
  bytes.clear();
  const std::string& path = job.input;
  const bool standardInput = path == "-";
  int fd = STDIN_FILENO;
  if (!standardInput) {
    // A placed input from its folder, a link followed only when it was one
    // when planned; else by its name.
    std::string replaced;
    const std::optional<Place>& place = job.from;
    const Fd folder(place ? OpenFolder(*place, false, replaced) : AT_FDCWD, place.has_value());
    if (place && folder.get() < 0)
      return Fail(error, replaced.empty() ? std::strerror(errno) : replaced);
    const char* name = place ? place->name.c_str() : path.c_str();
    const bool follow = !place || place->found.link;
    // A FIFO is opened as it is (waiting for its writer); anything else
    // without blocking, so that a device is refused before it is read.
    struct stat named;
    if (::fstatat(folder.get(), name, &named, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return Fail(error, std::strerror(errno));
    if (S_ISLNK(named.st_mode)) return Fail(error, kBecameLink);
    if (const char* what = Unreadable(named.st_mode)) return Fail(error, what);
    const int flags = (S_ISFIFO(named.st_mode) ? 0 : O_NONBLOCK) | (follow ? 0 : O_NOFOLLOW);
    fd = ::openat(folder.get(), name, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0) return Fail(error, errno == ELOOP ? kBecameLink : std::strerror(errno));
    struct stat opened;
    if (place && place->found.exists && ::fstat(fd, &opened) == 0 &&
        (opened.st_dev != static_cast<dev_t>(place->found.target.device) ||
         opened.st_ino != static_cast<ino_t>(place->found.target.inode))) {
      ::close(fd);
      return Fail(error, kReplaced);
    }
  }
  const Fd file(fd, !standardInput);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return Fail(error, std::strerror(errno));
  // Standard input may be anything the shell gives, /dev/zero included: the
  // limit and the first bytes bound it.
  if (!standardInput) {
    if (const char* what = Unreadable(opened.st_mode)) return Fail(error, what);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return Fail(error, std::strerror(errno));
  } else if (S_ISDIR(opened.st_mode)) {
    return Fail(error, Unreadable(opened.st_mode));
  }
  if (S_ISREG(opened.st_mode)) limit = fileLimit;
  const std::string tooLarge =
      "more than " + std::to_string(limit) + " bytes: no image within --max-pixels is that large";
  if (S_ISREG(opened.st_mode) && static_cast<std::uint64_t>(opened.st_size) > limit)
    return Fail(error, tooLarge);

  // A file is mapped, and read as the decoder reads it.
  // (Where it cannot be mapped, it is read as a pipe is.)
  if (S_ISREG(opened.st_mode) && opened.st_size > 0 &&
      bytes.Map(fd, static_cast<std::size_t>(opened.st_size)))
    return true;
  // Pipes grow the buffer as the data comes, never past limit + 1.
  const std::uint64_t most = std::min<std::uint64_t>(limit, SIZE_MAX - 1) + 1;
  const std::uint64_t first = 1 << 16;
  const char* const noMemory = "not enough memory to read this file";
  if (!bytes.Reserve(static_cast<std::size_t>(std::min(first, most)))) return Fail(error, noMemory);
  bool sniffed = false;
  for (;;) {
    std::size_t& have = bytes.size_;
    if (have == bytes.capacity_ &&
        !bytes.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(2 * have, most))))
      return Fail(error, noMemory);
    const ssize_t n = ::read(fd, bytes.data_ + have, bytes.capacity_ - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, std::strerror(errno));
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > limit) return Fail(error, tooLarge);
    if (!sniffed && have >= kSniffBytes) {
      sniffed = true;
      if (!DetectFormat(bytes.span())) break;
    }
  }
  if (bytes.size_ == 0) return Fail(error, "empty file");
  return true;
}

}  // namespace monocolor
