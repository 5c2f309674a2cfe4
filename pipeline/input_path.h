// Reading an input as the command names it: a file, or "-" for standard input.
#pragma once

#include <monocolor/pipeline/place.h>
#include <monocolor/pipeline/recolour.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// The most bytes a file holding an image of maxPixels pixels needs: 9 bytes a
// pixel (16-bit RGBA stored uncompressed, and an eighth more for its row and
// block overhead) and 64 MiB for headers and metadata. Saturates instead of
// wrapping.
std::uint64_t InputByteLimit(std::uint64_t maxPixels);

// How the command names an input or output in its messages.
std::string DisplayName(const std::string& path);

// The bytes of an input. A regular file is mapped, and the decoder's
// windows of it that it has passed are let go (DecodeProgress::passed), so
// that only those it reads are held. A pipe of a format whose decoder lets
// go so (Codec::passesInput) is read a window at a time into a file of no
// name in TMPDIR (else /var/tmp), mapped then as a file is; any other pipe
// is read whole, into a buffer that grows in place: glibc's realloc moves a
// large block by remapping its pages, so it never holds two copies, and its
// peak is what was read.
class InputBytes {
 public:
  // windowBytes: the pages let go at once, a multiple of the page size (0:
  // kInputWindowBytes).
  explicit InputBytes(std::size_t windowBytes = 0);
  InputBytes(const InputBytes&) = delete;
  InputBytes& operator=(const InputBytes&) = delete;
  ~InputBytes() { clear(); }

  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool mapped() const { return mapped_; }
  void clear();
  // Lets go of the whole windows bytes complete among those passed since
  // each was last let go; safe from several threads at once.
  void Passed(std::span<const std::uint8_t> bytes);
  // Windows let go so far.
  std::uint64_t windowsLetGo() const;
  // Whether the file, mapped, was cut short by another program while it was
  // read: the bytes past its new end read as zeros.
  bool cut() const;

 private:
  friend bool ReadInput(const Job&, std::uint64_t, std::uint64_t, InputBytes&, Failure&);
  bool Reserve(std::size_t capacity);
  bool Map(int fd, std::size_t size);
  int Spool(int fd, std::uint64_t limit, Failure& error);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
  bool mapped_ = false;
  int slot_ = -1;     // its range's, for the handler of a fault past a cut
  bool cut_ = false;  // kept once the mapping is gone
  std::size_t window_;
  // What has been passed and is held still, as runs [start, end) of
  // offsets.
  mutable std::mutex passing_;
  std::map<std::size_t, std::size_t> passed_;
  std::uint64_t windowsLetGo_ = 0;
};

// The bytes of an input let go at once, by default: few calls, little held.
inline constexpr std::size_t kInputWindowBytes = 1 << 20;

// Reads job's input: a regular file, a pipe or FIFO, or standard input when
// it is "-", refusing directories and devices, empty inputs and anything
// longer than limit bytes (fileLimit for a regular file, whose size bounds it
// anyway). A placed input is read from its folder (see OpenFolder), and only
// when it is what was planned: a name that became a symbolic link, or that
// holds another file than planned, is not read. Reading stops early once
// the first bytes show the data is no image file; the decoder then says so.
// False with the failure in error (its file left for the caller to name).
bool ReadInput(const Job& job, std::uint64_t limit, std::uint64_t fileLimit, InputBytes& bytes,
               Failure& error);

}  // namespace monocolor
