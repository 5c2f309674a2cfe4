// How much memory the files of a batch worked on at once may take.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace monocolor {

// Files are admitted in the order of their jobs, each once what it needs fits
// beside the files at work, and a large one once fewer than largeAtOnce
// large ones are at work; one that needs more than the whole budget waits
// until it is alone, and stays alone.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes, int largeAtOnce = 1 << 30)
      : total_(bytes), largeAtOnce_(largeAtOnce) {}

  // Waits for job's turn, then for room for need (and, for a large file, for
  // its place among the large). True when the job is to be worked on alone:
  // it needs more than the whole budget, and the files behind it wait until
  // it is done.
  bool Acquire(std::size_t job, std::uint64_t need, bool large = false) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return next_ == job && (used_ + need <= total_ || working_ == 0) &&
             (!large || large_ < largeAtOnce_);
    });
    const bool alone = need > total_;
    used_ += need;
    ++working_;
    if (large) ++large_;
    if (!alone) ++next_;
    alone_ = alone;
    changed_.notify_all();
    return alone;
  }
  void Release(std::uint64_t need, bool large = false) {
    std::lock_guard lock(mutex_);
    used_ -= need;
    --working_;
    if (large) --large_;
    if (alone_) {
      alone_ = false;
      ++next_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::uint64_t total_;
  std::uint64_t used_ = 0;
  std::size_t next_ = 0;
  int working_ = 0;
  const int largeAtOnce_;
  int large_ = 0;
  bool alone_ = false;
};

// What working on the file at path is reckoned to take: its bytes (a few
// windows of them, where its decoder lets go of those it has passed), and
// eight bytes a pixel its header declares (the picture and what is made of
// it) for each frame of an animation, every one held at once, or four times
// its bytes when the header does not say; 0 for standard input.
std::uint64_t MemoryNeeded(const std::string& path);

// A quarter of the machine's memory: the default budget.
std::uint64_t DefaultMemoryBudget();

// What a picture streamed through a ring of rows is reckoned to hold a
// pixel: its file and its output's, each about a byte a pixel for
// photographs.
inline constexpr std::uint64_t kStreamedBytesPerPixel = 2;

}  // namespace monocolor
