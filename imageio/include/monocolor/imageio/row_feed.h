// Rows of one image handed, top to bottom, from the thread that makes them to
// the threads that use them as they come: an encoder writing while the
// decoder still reads.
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
  // No more rows will come; waiters give up.
  void Abandon() { Publish(kAbandoned); }
  // Waits until rows [0, rows) are final; false when the feed was abandoned.
  bool WaitFor(std::int32_t rows) const {
    for (;;) {
      const std::int32_t now = ready_.load(std::memory_order_acquire);
      if (now == kAbandoned) return false;
      if (now >= rows) return true;
      ready_.wait(now, std::memory_order_acquire);
    }
  }

 private:
  static constexpr std::int32_t kAbandoned = -1;
  std::atomic<std::int32_t> ready_{0};
};

}  // namespace monocolor
