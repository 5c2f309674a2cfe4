// Rows of one image handed, top to bottom, from the thread that makes them to
// the threads that use them as they come: an encoder writing while the
// decoder still reads. When the rows are held in a ring (Raster::rowsHeld),
// the readers release the rows they are done with and the maker waits for
// room before it writes over them.
#pragma once

#include <atomic>
#include <cstdint>

namespace monocolor {

class RowFeed {
 public:
  // Rows [0, rows) are final.
  void Publish(std::int32_t rows) {
    ready_.store(rows, std::memory_order_release);
    ready_.notify_all();
  }
  // No more rows will come, or none will be read; waiters give up.
  void Abandon() {
    Publish(kAbandoned);
    Release(kAbandoned);
  }
  // Waits until rows [0, rows) are final; false when the feed was abandoned.
  bool WaitFor(std::int32_t rows) const { return Await(ready_, rows); }
  // The readers are done with rows [0, rows).
  void Release(std::int32_t rows) {
    released_.store(rows, std::memory_order_release);
    released_.notify_all();
  }
  // Waits until rows [0, rows) are released; false when the feed was abandoned.
  bool WaitForRelease(std::int32_t rows) const { return Await(released_, rows); }

 private:
  static constexpr std::int32_t kAbandoned = -1;
  static bool Await(const std::atomic<std::int32_t>& count, std::int32_t rows) {
    for (;;) {
      const std::int32_t now = count.load(std::memory_order_acquire);
      if (now == kAbandoned) return false;
      if (now >= rows) return true;
      count.wait(now, std::memory_order_acquire);
    }
  }

  std::atomic<std::int32_t> ready_{0}, released_{0};
};

}  // namespace monocolor
