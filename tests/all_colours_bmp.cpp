// Writes a 4096 x 4096 24-bit BMP holding every colour once, for comparing
// whole programs.
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/file_io.h>

#include <cstdio>
#include <string>

// Builds the whole picture in memory by counting through the 24-bit values, then encodes it and
// writes it in one go; the exit status is 2 for wrong usage and 1 when the write fails.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: all_colours_bmp OUTPUT.bmp\n");
    return 2;
  }
  monocolor::ImageFile file;
  monocolor::Raster& image = file.raster;
  image = {4096, 4096, monocolor::PixelLayout::RGB, {}};
  image.pixels.reserve(3u << 24);
  // The 2^24 values fill 4096 x 4096 exactly; c = 0x010203 gives red 3, green 2, blue 1.
  for (std::uint32_t c = 0; c < 1u << 24; ++c)
    image.pixels.insert(image.pixels.end(),
                        {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
  std::string error;
  if (!monocolor::WriteFile(argv[1], monocolor::EncodeBmp(file), error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  return 0;
}
