#include "memory_budget.h"

#include <fcntl.h>
#include <monocolor/imageio/image_file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "input_path.h"

namespace monocolor {

namespace {

// The windows of a mapped input reckoned held at once, where its decoder
// lets go of those it has passed.
constexpr std::uint64_t kHeldWindows = 4;

// The pictures the file at path holds at once decoded: an animation's every
// frame. Counted in the file mapped, not read into memory of its own.
std::uint64_t FramesHeldIn(const std::string& path, std::uintmax_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return 1;
  const std::uint64_t frames =
      FramesHeld({static_cast<const std::uint8_t*>(mapped), static_cast<std::size_t>(size)});
  ::munmap(mapped, size);
  return frames;
}

}  // namespace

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
  if (pixels == 0) return size + 4 * size;
  // What is held of the file mapped: a decoder that lets go of the windows
  // it has passed holds a few at a time (its own and, on threads, those of
  // the blocks beside it), not the whole file.
  const std::optional<FileFormat> format = DetectFormat(head);
  const std::uint64_t held = format && CodecOf(*format).passesInput
                                 ? std::min<std::uint64_t>(size, kHeldWindows * kInputWindowBytes)
                                 : size;
  // Each frame of an animation is a whole picture, all held at once.
  const std::uint64_t frames = FramesHeldIn(path, size);
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return pixels > (most - held) / 8 / frames ? most : held + 8 * pixels * frames;
}

std::uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::uint64_t{1} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 4;
}

}  // namespace monocolor
