// The pixels' memory one file's work leaves to the next files of a batch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace monocolor {

// Each file of a batch takes a buffer for its picture (or its ring of rows)
// as it starts and gives it back once done, as large as the picture made it:
// a batch of like pictures faults their pages in once rather than a picture
// at a time, each file's in fresh memory. Files at work at once take a
// buffer each, so no more are kept than were at work at once, which the
// batch's memory budget bounds. Safe from several threads at once.
class KeptBuffers {
 public:
  // The buffer of the fewest bytes that holds bytes, else the largest (to be
  // grown), else a new one; empty, its capacity kept.
  std::vector<std::uint8_t> Take(std::uint64_t bytes);
  void Give(std::vector<std::uint8_t> buffer);
  // The bytes kept, all buffers' capacities.
  std::uint64_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> kept_;
};

}  // namespace monocolor
