#include <monocolor/imageio/buffers.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace monocolor {

void AdviseLarge([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#if defined(__linux__)
  constexpr std::uintptr_t kPage = 4096, kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto from = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  // Only advice: where it is not taken, the pages come as they always do.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void ReserveLarge(std::vector<std::uint8_t>& v, std::size_t size) {
  if (size <= v.capacity()) return;
  v.reserve(size);
  AdviseLarge(v.data() + v.size(), v.capacity() - v.size());
}

}  // namespace monocolor
