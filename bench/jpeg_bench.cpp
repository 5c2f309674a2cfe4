// jpeg_bench INPUT.jpg bands|libjpeg THREADS: decodes INPUT, encodes it once
// and prints the encode's seconds, the file's bytes and the peak MiB the
// encode took beyond what was resident before it. jpeg_bench INPUT.jpg
// decode|banddecode THREADS: the same for a decode of INPUT, as DecodeJpeg
// (on THREADS threads) or in bands (into rows allocated but not zeroed, unlike DecodeJpeg's), and
// for the bands the seconds past allocating the rows.
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_bands.h"
#include "jpeg_fixtures.h"

using namespace monocolor;

long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
  ImageFile image;
  std::string error;
  const std::string mode = argv[2];
  if (mode == "decode" || mode == "banddecode") {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    double alone = 0;  // the band decode past allocating its rows
    if (mode == "decode") {
      if (!DecodeImageFile(file, 1ull << 34, image, error, nullptr, std::atoi(argv[3]))) return 1;
    } else {
      jpeg_decompress_struct d = {};
      jpeg_error_mgr err;
      d.err = jpeg_std_error(&err);
      jpeg_create_decompress(&d);
      jpeg_mem_src(&d, file.data(), file.size());
      jpeg_read_header(&d, TRUE);
      const std::ptrdiff_t stride = std::ptrdiff_t{d.image_width} * 3;
      // Not zeroed first: the decoding threads' first writes fault its pages in.
      std::unique_ptr<std::uint8_t[]> rows(
          new std::uint8_t[static_cast<std::size_t>(stride) * d.image_height]);
      jpeg_destroy_decompress(&d);
      const auto bands = std::chrono::steady_clock::now();
      if (!DecodeJpegInBands(file, rows.get(), stride, std::atoi(argv[3]), nullptr)) return 1;
      alone = std::chrono::duration<double>(std::chrono::steady_clock::now() - bands).count();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f %zu %.0f %.4f\n", seconds, file.size(),
                (StatusKib("VmHWM") - before) / 1024.0, alone);
    return 0;
  }
  if (!DecodeImageFile(file, 1ull << 34, image, error))
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  image.metadata = {};
  EncodeOptions options;
  options.threads = std::atoi(argv[3]);
  // 4:2:0, as the one pass samples it (quality 92 is 4:4:4 by default).
  options.jpegSampling = JpegSampling::Quarter420;
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKib("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> out;
  if (mode == "libjpeg")  // the encoder as it was: one libjpeg pass with optimised tables
    out = testing::LibjpegEncode(image.raster.pixels, image.raster.width, image.raster.height, 3,
                                 JCS_EXT_RGB, 92);
  else if (!EncodeJpeg(image, options, out, error))
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f %zu %.0f\n", seconds, out.size(), (StatusKib("VmHWM") - before) / 1024.0);
}
