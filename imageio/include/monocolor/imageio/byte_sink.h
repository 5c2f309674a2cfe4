// Where an encoder may put a file's bytes as it makes them, so that the
// whole file is never held: a file being written, or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace monocolor {

// A file written from its start. Bytes go at its end, or back over bytes
// written before (a format that fills in an offset once it knows it); those
// may be read back. Calls come from one thread at a time.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes bytes at offset, zeros before them where offset is past size():
  // false, with problem() saying why, when they could not be written.
  virtual bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Reads bytes written before at offset: how many there were.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
  // The bytes written so far: where the next are appended.
  virtual std::uint64_t size() const = 0;
  // Why the first write failed ("cannot write: No space left on device").
  virtual const std::string& problem() const = 0;

  bool Append(std::span<const std::uint8_t> bytes) { return WriteAt(size(), bytes); }
};

// A sink in memory: the file is bytes.
class MemorySink final : public ByteSink {
 public:
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;
  std::uint64_t size() const override { return bytes.size(); }
  const std::string& problem() const override { return problem_; }

  std::vector<std::uint8_t> bytes;

 private:
  std::string problem_;
};

// The bytes an encoder gathers before it puts them into a sink: few calls,
// and little held.
inline constexpr std::size_t kSinkGroupBytes = 1 << 20;

// Writes out's bytes at the sink's end and empties out, keeping its
// capacity, where there is a sink; false with the sink's problem in error.
// Without one, out keeps growing: the caller takes the whole file from it.
bool PutBytes(ByteSink* sink, std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
