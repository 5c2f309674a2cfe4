/*
 * Keeps output in a byte buffer that grows to take writes at given offsets and reads them back,
 * and moves gathered bytes on to a sink, with failures told as text.
 */
#include <monocolor/imageio/byte_sink.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace monocolor {

bool MemorySink::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // Compared by subtraction, since offset plus size could wrap round.
  if (offset > this->bytes.max_size() || bytes.size() > this->bytes.max_size() - offset) {
    problem_ = "cannot write: not enough memory";
    return false;
  }
  const auto at = static_cast<std::size_t>(offset);
  try {
    // Grows, never shrinks: 2 bytes written at 10 into 4 held make the size 12.
    if (at + bytes.size() > this->bytes.size()) this->bytes.resize(at + bytes.size());
  } catch (const std::bad_alloc&) {
    problem_ = "cannot write: not enough memory";
    return false;
  }
  if (!bytes.empty()) std::memcpy(this->bytes.data() + at, bytes.data(), bytes.size());
  return true;
}

std::size_t MemorySink::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(into.size(), bytes.size() - offset);
  std::memcpy(into.data(), bytes.data() + offset, n);
  return n;
}

// Without a sink the bytes stay gathered in out; a failed append does not clear them either.
bool PutBytes(ByteSink* sink, std::vector<std::uint8_t>& out, std::string& error) {
  if (sink == nullptr || out.empty()) return true;
  if (!sink->Append(out)) {
    error = sink->problem();
    return false;
  }
  out.clear();
  return true;
}

}  // namespace monocolor
