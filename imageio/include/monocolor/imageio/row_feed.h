// Rows of one image handed, top to bottom, from the thread that makes them to
// the threads that use them as they come: an encoder writing while the
// decoder still reads. When the rows are held in a ring (Raster::rowsHeld),
// the readers release the rows they are done with and the maker waits for
// room before it writes over them.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace monocolor {

class RowFeed {
 public:
  // Rows [0, rows) are final.
  void Publish(std::int32_t rows) { ready_.Set(rows); }
  // No more rows will come, or none will be read; waiters give up.
  void Abandon() {
    ready_.Set(kAbandoned);
    released_.Set(kAbandoned);
  }
  // Waits until rows [0, rows) are final; false when the feed was abandoned.
  bool WaitFor(std::int32_t rows) const { return ready_.Await(rows, waits_); }
  // The readers are done with rows [0, rows).
  void Release(std::int32_t rows) { released_.Set(rows); }
  // Waits until rows [0, rows) are released; false when the feed was abandoned.
  bool WaitForRelease(std::int32_t rows) const { return released_.Await(rows, waits_); }
  // Rows [0, released()) are released: for a maker that waits for more
  // room than it needs at once, and so waits less often.
  std::int32_t released() const { return released_.rows.load(std::memory_order_acquire); }
  // The times a thread has slept in WaitFor or WaitForRelease: a waiter is
  // woken only once what it waits for is there, so that rows published or
  // released one at a time cost no more than in groups.
  std::int64_t waits() const { return waits_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::int32_t kAbandoned = -1;
  static constexpr std::int32_t kNobody = std::numeric_limits<std::int32_t>::max();

  // A count of rows, read without a lock by those it already satisfies;
  // those it does not sleep until it does, each woken once.
  struct Count {
    std::atomic<std::int32_t> rows{0};
    mutable std::atomic<int> sleepers{0};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    mutable std::int32_t wanted = kNobody;  // the fewest a sleeper waits for, under mutex

    void Set(std::int32_t now) {
      rows.store(now);
      // Sequentially consistent with Await's: a sleeper either sees the
      // count or is seen here.
      if (sleepers.load() == 0) return;
      std::unique_lock lock(mutex);
      if (now != kAbandoned && now < wanted) return;
      wanted = kNobody;  // each sleeper says again what it waits for
      lock.unlock();
      changed.notify_all();
    }
    bool Await(std::int32_t want, std::atomic<std::int64_t>& waits) const {
      std::int32_t now = rows.load(std::memory_order_acquire);
      if (now != kAbandoned && now < want) {
        std::unique_lock lock(mutex);
        sleepers.fetch_add(1);
        while ((now = rows.load()) != kAbandoned && now < want) {
          wanted = std::min(wanted, want);
          waits.fetch_add(1, std::memory_order_relaxed);
          changed.wait(lock);
        }
        sleepers.fetch_sub(1);
      }
      return now != kAbandoned;
    }
  };

  Count ready_, released_;
  mutable std::atomic<std::int64_t> waits_{0};
};

}  // namespace monocolor
