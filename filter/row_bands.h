// Rows of an image shared out among threads. Private to the filter.
#pragma once

#include <monocolor/executor.h>

#include <algorithm>
#include <cstdint>

#if !defined(MONOCOLOR_NO_THREADS)
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace monocolor {

// Calls rows(first, last) on bands of whole rows, as BandsFor makes them;
// the calling thread takes one. With an executor the bands run on its
// threads; without, each but the last on a thread of its own, and a thread
// that cannot be started leaves its band to the calling thread. One band
// runs on the calling thread only, as does every call in a build without
// threads (MONOCOLOR_NO_THREADS: the WebAssembly module, whose page runs it
// in workers of its own).
template <typename Rows>
void RunInBands(std::int32_t height, std::int64_t rowBytes, int threads, Executor* executor,
                const Rows& rows) {
#if defined(MONOCOLOR_NO_THREADS)
  (void)rowBytes, (void)threads, (void)executor;
  rows(0, height);
#else
  const std::int32_t bands = BandsFor(height, rowBytes, threads);
  auto start = [&](std::int32_t band) {
    return static_cast<std::int32_t>(std::int64_t{height} * band / bands);
  };
  if (bands == 1) return rows(0, height);
  if (executor != nullptr)
    return executor->ForEach(bands, bands - 1,
                             [&](std::int32_t band) { rows(start(band), start(band + 1)); });
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(bands - 1));
  for (std::int32_t band = 0; band + 1 < bands; ++band) {
    const std::int32_t first = start(band), end = start(band + 1);
    try {
      workers.emplace_back([&rows, first, end] { rows(first, end); });
    } catch (const std::system_error&) {
      rows(first, end);
    }
  }
  rows(start(bands - 1), height);
  for (std::thread& worker : workers) worker.join();
#endif
}

}  // namespace monocolor
