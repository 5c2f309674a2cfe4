// The Windows module as the host runs it, on a 48-megapixel photograph, beside
// memcpy of the same bytes and the row kernels called directly, all in one
// process under Wine. Each figure is the best of several runs, each run on a
// fresh copy of the picture.
#include <monocolor/host_image.h>
#include <monocolor/host_interface.h>
#include <monocolor/two_tone_pass.h>
#include <monocolor/two_tone_row.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgctl.h"
#include "photo.h"

namespace monocolor {
namespace {

constexpr std::int32_t kWidth = 8000, kHeight = 6000;
constexpr COLORREF kBright = MakeColor(255, 224, 160), kDark = MakeColor(32, 16, 64);
constexpr int kRuns = 7;

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The best time of kRuns runs of run(image), image fresh from photo each time.
template <typename Run>
double Best(const std::vector<std::uint8_t>& photo, std::vector<std::uint8_t>& image, Run run) {
  double best = 1e30;
  for (int i = 0; i < kRuns; ++i) {
    std::memcpy(image.data(), photo.data(), photo.size());
    const double start = Seconds();
    run(image.data());
    best = std::min(best, Seconds() - start);
  }
  return best;
}

int Run(const char* modulePath) {
  HMODULE module = LoadLibraryA(modulePath);
  const auto setLoop = reinterpret_cast<SetLoopFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, kSetLoopExportName)));
  if (setLoop == nullptr) {
    std::fprintf(stderr, "module_bench: cannot load %s\n", modulePath);
    return 1;
  }
  const std::vector<std::uint8_t> photo = MakePhotoDib(kWidth, kHeight);
  std::vector<std::uint8_t> image(photo.size()), copy(photo.size(), 1);
  HeldImage held(kWidth, kHeight, image.data());
  const ImageHandle handle = ImgCtlRegisterImage(&held.record);

  const double memcpyTime =
      Best(photo, copy, [&](std::uint8_t* to) { std::memcpy(to, photo.data(), photo.size()); });
  const double moduleTime =
      Best(photo, image, [&](std::uint8_t*) { setLoop(handle, kBright, kDark); });

  // The same rows the module runs, called from here, kernel by kernel.
  const TwoToneRowParams params =
      MakeTwoToneRowParams(PixelLayout::BGR, kBright, kDark, Precision::Double);
  const std::int64_t stride = DibRowStride(kWidth);
  auto rows = [&](Kernel kernel) {
    const TwoToneRowFunction row = TwoToneRowFor(kernel);
    return Best(photo, image, [&](std::uint8_t* p) {
      for (std::int32_t y = 0; y < kHeight; ++y)
        row(p + stride * (kHeight - 1 - y), kWidth, params);
    });
  };

  const double mpixels = double{kWidth} * kHeight / 1e6;
  std::printf("8000 x 6000 BGR photograph, 48 Mpixel, 1 thread, best of %d\n", kRuns);
  std::printf("%-34s %10s %9s\n", "", "Mpixel/s", "/ memcpy");
  auto line = [&](const std::string& name, double seconds) {
    std::printf("%-34s %10.0f %9.2f\n", name.c_str(), mpixels / seconds, memcpyTime / seconds);
  };
  line(std::string(kSetLoopExportName) + " (" + KernelName(ResolveKernel(Kernel::Auto)) + ")",
       moduleTime);
  for (const KernelInfo& k : Kernels())
    if (k.cpuRuns()) line(std::string(k.name) + " row, called directly", rows(k.kernel));
  line("memcpy", memcpyTime);
  ImgCtlUnregisterImage(handle);
  return 0;
}

}  // namespace
}  // namespace monocolor

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: module_bench MODULE.dll\n");
    return 2;
  }
  return monocolor::Run(argv[1]);
}
