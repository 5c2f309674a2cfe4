/*
 * Reckons what a file will take from its size and the pixel count found in its first 256 KiB, and
 * the default budget from the machine's physical memory.
 */
#include "memory_budget.h"

#include <monocolor/imageio/image_file.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace monocolor {

std::uint64_t MemoryNeeded(const std::string& path) {
  if (path == "-") return 0;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return 0;
  // Enough for a JPEG's frame header behind its EXIF and profile.
  static constexpr std::size_t kHead = 256 << 10;
  std::vector<std::uint8_t> head(kHead);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::uint64_t pixels = HeaderPixels(head);
  // A 2 MB file declaring 12 million pixels counts as 2 + 96 = 98 MB; with no pixel count it is 2
  // + 8 = 10 MB.
  return size + (pixels > 0 ? 8 * pixels : 4 * size);
}

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
}

}  // namespace monocolor
