// Reading an input as the command names it: a file, or "-" for standard input.
#pragma once

#include <monocolor/pipeline/place.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

namespace monocolor {

// The most bytes a file holding an image of maxPixels pixels needs: 9 bytes a
// pixel (16-bit RGBA stored uncompressed, and an eighth more for its row and
// block overhead) and 64 MiB for headers and metadata. Saturates instead of
// wrapping.
std::uint64_t InputByteLimit(std::uint64_t maxPixels);

// How the command names an input or output in its messages.
std::string DisplayName(const std::string& path);

// The bytes of an input. They grow in place: glibc's realloc moves a large
// block by remapping its pages, so a buffer that grows while a pipe is read
// never holds two copies, and its peak is what was read.
class InputBytes {
 public:
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  void clear();

 private:
  friend bool ReadInput(const Job&, std::uint64_t, std::uint64_t, InputBytes&, std::string&);
  bool Reserve(std::size_t capacity);
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// Reads job's input: a regular file, a pipe or FIFO, or standard input when
// it is "-", refusing directories and devices, empty inputs and anything
// longer than limit bytes (fileLimit for a regular file, whose size bounds it
// anyway). A placed input is read from its folder (see OpenFolder), and only
// when it is what was planned: a name that became a symbolic link, or that
// holds another file than planned, is not read. Reading stops early once
// the first bytes show the data is no image file; the decoder then says so.
// False with the problem in error.
bool ReadInput(const Job& job, std::uint64_t limit, std::uint64_t fileLimit, InputBytes& bytes,
               std::string& error);

}  // namespace monocolor
