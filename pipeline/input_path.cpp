#include "input_path.h"

#include <fcntl.h>
#include <monocolor/imageio/image_file.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "descriptor.h"

namespace monocolor {
namespace {

constexpr char kBecameLink[] = "became a symbolic link during the run; not followed";
constexpr char kReplaced[] = "was replaced by another file during the run; not read";

// Enough for every format's signature.
constexpr std::size_t kSniffBytes = 64;

bool Fail(Failure& failure, FailureKind kind, const std::string& reason, int code = 0) {
  failure = {kind, {}, reason, code};
  return false;
}

// The system's refusal: errno's.
bool Refused(Failure& failure, int code) { return Fail(failure, FailureKind::System, "", code); }

// What a path is, in words, when it is nothing the command reads.
const char* Unreadable(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory, not an image file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not an image file";
  if (S_ISSOCK(mode)) return "is a socket, not an image file";
  if (!S_ISREG(mode) && !S_ISFIFO(mode)) return "is not an image file";
  return nullptr;
}

// A directory is refused before the system would refuse its read: with its
// number.
bool NotAFile(Failure& failure, mode_t mode) {
  return Fail(failure, FailureKind::NotAPicture, Unreadable(mode), S_ISDIR(mode) ? EISDIR : 0);
}

// A mapped file cut short by another program while it is read faults
// (SIGBUS) where its pages were. The handler puts a page of zeros there, so
// that the decoder reads on, and marks the input; its job then fails as
// changed, instead of the whole command dying with its temporary files left.
// The ranges live for the process, for the handler to read: a fixed table
// of slots, each claimed and given back by atomics.
struct MappedRange {
  std::atomic<bool> claimed{false};
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<bool> cut{false};
};
constexpr int kMappedRanges = 256;

struct BusGuard {
  MappedRange ranges[kMappedRanges];
  std::uintptr_t page = 0;
  struct sigaction before = {};
};

BusGuard& Guard() {
  static BusGuard* guard = new BusGuard;
  return *guard;
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  BusGuard& g = Guard();
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (MappedRange& r : g.ranges) {
    if (at < r.begin.load() || at >= r.end.load()) continue;
    void* page = reinterpret_cast<void*>(at & ~(g.page - 1));
    if (::mmap(page, g.page, PROT_READ, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0) ==
        MAP_FAILED)
      break;
    r.cut.store(true);
    return;
  }
  // Not a mapped input's: as it would have been without this handler.
  if (g.before.sa_flags & SA_SIGINFO) {
    if (g.before.sa_sigaction != nullptr) return g.before.sa_sigaction(signal, info, context);
  } else if (g.before.sa_handler != SIG_DFL && g.before.sa_handler != SIG_IGN) {
    return g.before.sa_handler(signal);
  }
  ::sigaction(SIGBUS, &g.before, nullptr);  // the access faults again, and ends the process
}

// The slot of the range [begin, end), with the handler in place; -1 when
// every slot is taken.
int GuardRange(const void* begin, std::size_t size) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    BusGuard& g = Guard();
    g.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g.before);
  });
  MappedRange* ranges = Guard().ranges;
  for (int i = 0; i < kMappedRanges; ++i) {
    if (ranges[i].claimed.exchange(true)) continue;
    ranges[i].cut.store(false);
    ranges[i].begin.store(reinterpret_cast<std::uintptr_t>(begin));
    ranges[i].end.store(reinterpret_cast<std::uintptr_t>(begin) + size);
    return i;
  }
  return -1;
}

void ReleaseRange(int slot) {
  MappedRange& r = Guard().ranges[slot];
  r.end.store(0);
  r.begin.store(0);
  r.claimed.store(false);
}

// Where a pipe's bytes are spooled: TMPDIR, as for any temporary file, else
// a folder on disk rather than in memory.
const char* SpoolFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != 0 ? folder : "/var/tmp";
}

}  // namespace

// The rest of the pipe fd after the bytes read so far, a window at a time,
// into a file of no name, then mapped as a file is: the decoder holds a few
// windows of it, not the whole. 1 once mapped, 0 on failure (the problem in
// error), -1 where no such file can be made (the pipe is then read on into
// memory).
int InputBytes::Spool(int fd, std::uint64_t limit, Failure& error) {
  const Fd spool(::open(SpoolFolder(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600), true);
  if (spool.get() < 0) return -1;
  auto put = [&](const std::uint8_t* data, std::size_t size) {
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(spool.get(), data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        return Fail(error, FailureKind::System,
                    std::string("cannot hold it in a temporary file in ") + SpoolFolder(), errno);
      done += static_cast<std::size_t>(n);
    }
    return true;
  };
  std::uint64_t total = size_;
  if (!put(data_, size_)) return 0;
  clear();
  std::vector<std::uint8_t> window(window_);
  for (;;) {
    const ssize_t n = ::read(fd, window.data(), window.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refused(error, errno);
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    if (total > limit) {
      Fail(error, FailureKind::PixelLimit, "");
      error.bytes = limit;
      return 0;
    }
    if (!put(window.data(), static_cast<std::size_t>(n))) return 0;
  }
  if (!Map(spool.get(), static_cast<std::size_t>(total)))
    return Fail(error, FailureKind::NoMemory, "not enough memory to read this file");
  return 1;
}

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
    cut_ = cut();
    ReleaseRange(slot_);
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
  slot_ = GuardRange(at, size);
  if (slot_ < 0) {  // as many mapped at once as are guarded: read instead
    ::munmap(at, size);
    return false;
  }
  // Read front to back, mostly, once.
  ::madvise(at, size, MADV_SEQUENTIAL);
  data_ = static_cast<std::uint8_t*>(at);
  size_ = capacity_ = size;
  mapped_ = true;
  cut_ = false;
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

bool InputBytes::cut() const { return cut_ || (mapped_ && Guard().ranges[slot_].cut.load()); }

std::uint64_t InputBytes::windowsLetGo() const {
  const std::scoped_lock lock(passing_);
  return windowsLetGo_;
}

std::string DisplayName(const std::string& path) { return path == "-" ? "standard input" : path; }

bool ReadInput(const Job& job, std::uint64_t limit, std::uint64_t fileLimit, InputBytes& bytes,
               Failure& error) {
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
      return replaced.empty() ? Refused(error, errno) : Fail(error, FailureKind::Changed, replaced);
    const char* name = place ? place->name.c_str() : path.c_str();
    const bool follow = !place || place->found.link;
    // A FIFO is opened as it is (waiting for its writer); anything else
    // without blocking, so that a device is refused before it is read.
    struct stat named;
    if (::fstatat(folder.get(), name, &named, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      return Refused(error, errno);
    if (S_ISLNK(named.st_mode)) return Fail(error, FailureKind::Changed, kBecameLink);
    if (Unreadable(named.st_mode)) return NotAFile(error, named.st_mode);
    const int flags = (S_ISFIFO(named.st_mode) ? 0 : O_NONBLOCK) | (follow ? 0 : O_NOFOLLOW);
    fd = ::openat(folder.get(), name, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0)
      return errno == ELOOP ? Fail(error, FailureKind::Changed, kBecameLink)
                            : Refused(error, errno);
    struct stat opened;
    if (place && place->found.exists && ::fstat(fd, &opened) == 0 &&
        (opened.st_dev != static_cast<dev_t>(place->found.target.device) ||
         opened.st_ino != static_cast<ino_t>(place->found.target.inode))) {
      ::close(fd);
      return Fail(error, FailureKind::Changed, kReplaced);
    }
  }
  const Fd file(fd, !standardInput);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) return Refused(error, errno);
  // Standard input may be anything the shell gives, /dev/zero included: the
  // limit and the first bytes bound it.
  if (!standardInput) {
    if (Unreadable(opened.st_mode)) return NotAFile(error, opened.st_mode);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refused(error, errno);
  } else if (S_ISDIR(opened.st_mode)) {
    return NotAFile(error, opened.st_mode);
  }
  if (S_ISREG(opened.st_mode)) limit = fileLimit;
  auto tooLarge = [&] {
    Fail(error, FailureKind::PixelLimit, "");
    error.bytes = limit;
    return false;
  };
  if (S_ISREG(opened.st_mode) && static_cast<std::uint64_t>(opened.st_size) > limit)
    return tooLarge();

  // A file is mapped, and read as the decoder reads it.
  // (Where it cannot be mapped, it is read as a pipe is.)
  if (S_ISREG(opened.st_mode) && opened.st_size > 0 &&
      bytes.Map(fd, static_cast<std::size_t>(opened.st_size)))
    return true;
  // Pipes grow the buffer as the data comes, never past limit + 1; one of a
  // format whose decoder lets go of what it has passed goes on into a file
  // of its own, read as a file is.
  const std::uint64_t most = std::min<std::uint64_t>(limit, SIZE_MAX - 1) + 1;
  const std::uint64_t first = 1 << 16;
  const char* const noMemory = "not enough memory to read this file";
  if (!bytes.Reserve(static_cast<std::size_t>(std::min(first, most))))
    return Fail(error, FailureKind::NoMemory, noMemory);
  bool sniffed = false;
  for (;;) {
    std::size_t& have = bytes.size_;
    if (have == bytes.capacity_ &&
        !bytes.Reserve(static_cast<std::size_t>(std::min<std::uint64_t>(2 * have, most))))
      return Fail(error, FailureKind::NoMemory, noMemory);
    const ssize_t n = ::read(fd, bytes.data_ + have, bytes.capacity_ - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refused(error, errno);
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have > limit) return tooLarge();
    if (!sniffed && have >= kSniffBytes) {
      sniffed = true;
      const std::optional<FileFormat> format = DetectFormat(bytes.span());
      if (!format) break;
      if (CodecOf(*format).passesInput)
        if (const int spooled = bytes.Spool(fd, limit, error); spooled >= 0) return spooled == 1;
    }
  }
  if (bytes.size_ == 0) return Fail(error, FailureKind::NotAPicture, "empty file");
  return true;
}

}  // namespace monocolor
