// The filter alone, as a program that needs no image formats uses it.
#include <monocolor/dib_pixels.h>
#include <monocolor/two_tone_pass.h>

int main() {
  std::uint8_t pixel[4] = {40, 120, 200, 0};  // blue, green, red, padding
  monocolor::MonoColorPass(pixel, 1, 1, 0xFFFFFF, 0x000000);
  return monocolor::GetDibPixel(pixel, 1, 1, 0, 0) == 0x868686 ? 0 : 1;
}
