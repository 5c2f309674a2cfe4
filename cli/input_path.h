// Reading an input as the command names it: a file, or "-" for standard input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace monocolor {

// The most bytes a file holding an image of maxPixels pixels needs: 16 bytes
// a pixel (twice 16-bit RGBA stored uncompressed, with its row and block
// overhead) and 64 MiB for headers and metadata. Saturates instead of wrapping.
std::uint64_t InputByteLimit(std::uint64_t maxPixels);

// How the command names an input or output in its messages.
std::string DisplayName(const std::string& path);

// Reads a regular file, a pipe or FIFO, or standard input when path is "-",
// refusing directories and devices and anything longer than limit bytes.
// Reading stops early once the first bytes show the data is no image file;
// the decoder then says so. False with the problem in error.
bool ReadInput(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
               std::string& error);

}  // namespace monocolor
