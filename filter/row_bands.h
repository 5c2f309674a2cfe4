// Rows of an image shared out among threads. Private to the filter.
#pragma once

#include <algorithm>
#include <cstdint>

#if !defined(MONOCOLOR_NO_THREADS)
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace monocolor {

// Calls rows(first, last) on bands of whole rows, one a thread; the calling
// thread takes the last. A thread that cannot be started leaves its band to
// the calling thread. threads of 1 or less runs on the calling thread only,
// as does every call in a build without threads (MONOCOLOR_NO_THREADS: the
// WebAssembly module, whose page runs it in workers of its own).
template <typename Rows>
void RunInBands(std::int32_t height, int threads, const Rows& rows) {
#if defined(MONOCOLOR_NO_THREADS)
  (void)threads;
  rows(0, height);
#else
  const std::int32_t bands = std::clamp(threads, 1, std::max(height, 1));
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(bands - 1));
  std::int32_t start = 0;
  for (std::int32_t band = 0; band + 1 < bands; ++band) {
    const auto end = static_cast<std::int32_t>(std::int64_t{height} * (band + 1) / bands);
    try {
      workers.emplace_back([&rows, start, end] { rows(start, end); });
    } catch (const std::system_error&) {
      rows(start, end);
    }
    start = end;
  }
  rows(start, height);
  for (std::thread& worker : workers) worker.join();
#endif
}

}  // namespace monocolor
