/* The two-tone job in one libvips process, as a libvips user would write it:
 * recomb with the three luminance weights, cast to 8 bits, maplut through a
 * 256-entry table from dark to bright.
 *   vips_two_tone INPUT OUTPUT[save options] BRIGHT DARK   (colours as RRGGBB) */
#include <stdio.h>
#include <stdlib.h>
#include <vips/vips.h>

static void Colour(const char *hex, int rgb[3]) {
  unsigned long v = strtoul(hex, NULL, 16);
  rgb[0] = (int)(v >> 16 & 255);
  rgb[1] = (int)(v >> 8 & 255);
  rgb[2] = (int)(v & 255);
}

int main(int argc, char **argv) {
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc != 5) {
    fprintf(stderr, "usage: %s INPUT OUTPUT BRIGHT DARK\n", argv[0]);
    return 2;
  }
  int bright[3], dark[3];
  Colour(argv[3], bright);
  Colour(argv[4], dark);
  unsigned char table[256 * 3];
  for (int y = 0; y < 256; ++y)
    for (int c = 0; c < 3; ++c)
      table[3 * y + c] = (unsigned char)((bright[c] * y + dark[c] * (255 - y)) / 255);

  VipsImage *in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_SEQUENTIAL, NULL);
  if (in == NULL) vips_error_exit(NULL);
  VipsImage *weights = vips_image_new_matrixv(3, 1, 0.298912, 0.586611, 0.114478);
  VipsImage *lut = vips_image_new_from_memory_copy(table, sizeof table, 256, 1, 3,
                                                   VIPS_FORMAT_UCHAR);
  VipsImage *y, *y8, *out;
  if (vips_recomb(in, &y, weights, NULL) || vips_cast(y, &y8, VIPS_FORMAT_UCHAR, NULL) ||
      vips_maplut(y8, &out, lut, NULL) || vips_image_write_to_file(out, argv[2], NULL))
    vips_error_exit(NULL);
  g_object_unref(out);
  g_object_unref(y8);
  g_object_unref(y);
  g_object_unref(lut);
  g_object_unref(weights);
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
