// Recolours a 24-bit BMP file as a two-tone image between two colours.
//   two-tone-bmp INPUT.bmp OUTPUT.bmp [BRIGHT DARK]   (colours as #RRGGBB or R,G,B)
#include <cstdio>
#include <string>
#include <vector>

#include "bmp.h"
#include "colour.h"
#include "dib_raster.h"
#include "file_io.h"
#include "two_tone_pass.h"

using namespace monocolor;

// Exits with 2 for a bad command line and 1 for a file that cannot be read, decoded or written;
// each stage runs only once the one before has succeeded.
int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s INPUT.bmp OUTPUT.bmp [BRIGHT DARK]\n", argv[0]);
    return 2;
  }
  // With these defaults each channel becomes (255 * Y + (255 - Y) * 0) / 255 = Y, a grey picture.
  COLORREF bright = 0xFFFFFF, dark = 0x000000;
  if (argc == 5 && (!ParseColour(argv[3], bright) || !ParseColour(argv[4], dark))) {
    std::fprintf(stderr, "colours are written #RRGGBB or R,G,B\n");
    return 2;
  }
  std::vector<std::uint8_t> file;
  std::string error;
  Raster image;
  if (!ReadFile(argv[1], file, error) || !DecodeBmp(file, 1u << 28, image, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // MonoColorPass steps three bytes a pixel, blue first, so any other layout must stop here.
  if (image.layout != PixelLayout::BGR) {
    std::fprintf(stderr, "%s: not a 24-bit BMP file\n", argv[1]);
    return 1;
  }
  // The pass works on this separate buffer, so its result reaches the encoder only through
  // DibToRaster.
  std::vector<std::uint8_t> dib = RasterToDib(image);
  MonoColorPass(dib.data(), image.width, image.height, bright, dark);
  DibToRaster(dib.data(), image);
  if (!WriteFile(argv[2], EncodeBmp(image), error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", argv[2]);
  return 0;
}
