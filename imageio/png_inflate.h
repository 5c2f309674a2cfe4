// A non-interlaced PNG's image data, read from its IDAT chunks and inflated
// with ISA-L a window of rows at a time, each row's filter undone as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace monocolor {

// Where the undone rows go: target(y) is where row y is written; done(y) is
// told once it is, and says where row y may be read, as written, until the
// next row is done: the filters read the row above.
struct PngRowSink {
  std::function<std::uint8_t*(std::int32_t y)> target;
  std::function<const std::uint8_t*(std::int32_t y)> done;
  // When set, told of the stream's bytes inflated, a window's at a time
  // (see DecodeProgress::passed).
  std::function<void(std::span<const std::uint8_t> bytes)> passed;
};

// The file's bytes as libspng was given them (the signature, the chunks the
// pixels need, whatever follows), the chunks before the first IDAT already
// found sound. Every IDAT chunk read is checked against its CRC and the
// stream against its Adler-32 where it ends with the rows; nothing is
// inflated past the last row but the stream's own end. Returns 0, or the
// libspng code for the fault, so that its words for it are ours.
int InflatePngRows(std::span<const std::span<const std::uint8_t>> stream, std::size_t rowBytes,
                   unsigned bytesPerPixel, std::uint32_t height, const PngRowSink& sink);

}  // namespace monocolor
