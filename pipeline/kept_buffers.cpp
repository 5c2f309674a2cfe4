/*
 * Keeps used byte buffers so that their capacity can be handed on instead of allocated again. Give
 * and Take move buffers in and out of one list, and a mutex guards it, so several threads may
 * share it.
 */
#include <monocolor/pipeline/kept_buffers.h>

#include <algorithm>
#include <utility>

namespace monocolor {

std::vector<std::uint8_t> KeptBuffers::Take(std::uint64_t bytes) {
  const std::scoped_lock lock(mutex_);
  if (kept_.empty()) return {};
  auto fits = [&](const std::vector<std::uint8_t>& b) { return b.capacity() >= bytes; };
  auto fewer = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return a.capacity() < b.capacity();
  };
  // The least that fits, else the largest.
  auto best = std::max_element(kept_.begin(), kept_.end(), fewer);
  // Of capacities 10, 40 and 20 with 15 bytes asked for, best moves from 40 to 20; when none fits
  // it stays at the largest.
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (fits(*it) && it->capacity() < best->capacity()) best = it;
  std::vector<std::uint8_t> taken = std::move(*best);
  kept_.erase(best);
  taken.clear();
  return taken;
}

void KeptBuffers::Give(std::vector<std::uint8_t> buffer) {
  if (buffer.capacity() == 0) return;
  const std::scoped_lock lock(mutex_);
  kept_.push_back(std::move(buffer));
}

std::uint64_t KeptBuffers::bytes() const {
  const std::scoped_lock lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& b : kept_) total += b.capacity();
  return total;
}

}  // namespace monocolor
