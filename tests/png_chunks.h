// A PNG file as its chunks, to read what an encoder wrote and to make files
// with chunks where other programs put them.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor::testing {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
  // Where it lies in the file it was read from, from its length to the end of
  // its checksum; nothing for a chunk made anew.
  std::size_t begin = 0, end = 0;
};

// The chunks after the signature, up to the first that runs past the end.
inline std::vector<PngChunk> PngChunks(const std::vector<std::uint8_t>& file) {
  std::vector<PngChunk> chunks;
  for (std::size_t at = sizeof kPngSignature; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (length > file.size() - at - 12) break;
    const auto data = file.begin() + static_cast<std::ptrdiff_t>(at + 8);
    chunks.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4), data),
                      std::vector<std::uint8_t>(data, data + static_cast<std::ptrdiff_t>(length)),
                      at, at + 12 + length});
    at += 12 + length;
  }
  return chunks;
}

// One chunk as a file holds it: length, type, data and a correct checksum.
inline std::vector<std::uint8_t> PngChunkBytes(std::string_view type,
                                               const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(static_cast<std::uint32_t>(crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))));
  return out;
}

// The signature and the chunks, each with its checksum made anew.
inline std::vector<std::uint8_t> PngFile(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> out(std::begin(kPngSignature), std::end(kPngSignature));
  for (const PngChunk& c : chunks) {
    const std::vector<std::uint8_t> bytes = PngChunkBytes(c.type, c.data);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The file with the chunks of these types moved behind all others but IEND,
// in their order: metadata as some writers put it, after the pixels.
inline std::vector<std::uint8_t> PngWithChunksLast(const std::vector<std::uint8_t>& file,
                                                   std::initializer_list<std::string_view> types) {
  std::vector<PngChunk> chunks = PngChunks(file);
  std::stable_partition(chunks.begin(), chunks.end(), [&](const PngChunk& c) {
    return c.type != "IEND" && std::find(types.begin(), types.end(), c.type) == types.end();
  });
  std::stable_partition(chunks.begin(), chunks.end(),
                        [](const PngChunk& c) { return c.type != "IEND"; });
  return PngFile(chunks);
}

}  // namespace monocolor::testing
