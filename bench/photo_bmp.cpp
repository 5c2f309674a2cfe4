// photo_bmp WIDTH HEIGHT OUT.bmp: the benchmarks' photograph (photo.h), grain
// over gradients, as a 24-bit BMP, for the scripts that convert it further.
#include <cstdio>
#include <cstdlib>

#include "photo.h"

// Builds the picture in memory and writes it behind a 54-byte header, with status 2 for bad
// arguments and 1 for a failed write.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: photo_bmp WIDTH HEIGHT OUT.bmp\n");
    return 2;
  }
  const std::int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  if (width < 1 || height < 1 || width > 65535 || height > 65535) {
    std::fprintf(stderr, "photo_bmp: sides of 1 to 65535 pixels\n");
    return 2;
  }
  const std::vector<std::uint8_t> dib = monocolor::MakePhotoDib(width, height);
  const auto pixels = static_cast<std::uint32_t>(dib.size());
  // Bytes not set below stay zero, among them the compression field, where zero means
  // uncompressed.
  std::uint8_t header[54] = {'B', 'M'};
  auto le32 = [&](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // A 2 x 2 picture has rows padded to 8 bytes, so 16 bytes of pixels and a size of 70.
  le32(2, 54 + pixels);
  le32(10, 54);
  le32(14, 40);
  le32(18, static_cast<std::uint32_t>(width));
  // A positive height means bottom-up rows, the order MakePhotoDib produces.
  le32(22, static_cast<std::uint32_t>(height));
  header[26] = 1;
  header[28] = 24;
  le32(34, pixels);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr || std::fwrite(header, 1, sizeof header, out) != sizeof header ||
      std::fwrite(dib.data(), 1, dib.size(), out) != dib.size() || std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
