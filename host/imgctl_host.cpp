// A stand-in for the host application: loads a 24-bit BMP as the host holds
// its images, has the module recolour it, and writes the result.
//   imgctl-host [--module PATH] [--precision single|double|extended] INPUT.bmp OUTPUT.bmp
//               [BRIGHT DARK]
#include <monocolor/host_image.h>
#include <monocolor/host_interface.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/dib_raster.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/user_values.h>
#include <monocolor/x87_control.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgctl.h"

using monocolor::ImageHandle;
using monocolor::PixelLayout;
using monocolor::Raster;

namespace {

constexpr std::uint64_t kMaxPixels = 1u << 26;  // what a 32-bit host holds comfortably

int Usage() {
  std::fprintf(stderr,
               "usage: imgctl-host [--module PATH] [--precision single|double|extended]\n"
               "                   INPUT.bmp OUTPUT.bmp [BRIGHT DARK]\n"
               "  colours as #RRGGBB or R,G,B; default white and black\n"
               "  --precision sets the calling thread's x87 precision (default double, as\n"
               "  Windows starts its threads)\n");
  return 2;
}

// The C runtime of this program starts the x87 unit at 64-bit precision; a
// host built with other tools runs at the Windows default, 53.
bool SetX87Precision(const std::string& name) {
  const std::optional<monocolor::Precision> p = monocolor::ParsePrecision(name);
  if (!p) return false;
  monocolor::WriteX87ControlWord(monocolor::WithPrecision(monocolor::ReadX87ControlWord(), *p));
  return true;
}

// The module beside this program unless one is named.
std::string DefaultModule() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + monocolor::kModuleFileName;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string module = DefaultModule(), precision = "double";
  while (args.size() >= 2 && (args[0] == "--module" || args[0] == "--precision")) {
    (args[0] == "--module" ? module : precision) = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!SetX87Precision(precision)) return Usage();
  if (args.size() != 2 && args.size() != 4) return Usage();
  monocolor::Rgb bright = {255, 255, 255}, dark = {0, 0, 0};
  if (args.size() == 4 &&
      (!monocolor::ParseColour(args[2], bright) || !monocolor::ParseColour(args[3], dark))) {
    std::fprintf(stderr, "colours are written #RRGGBB or R,G,B\n");
    return 2;
  }
  const std::string& input = args[0];
  const std::string& output = args[1];

  std::vector<std::uint8_t> file;
  std::string error;
  monocolor::ImageFile decoded;
  Raster& image = decoded.raster;
  if (!monocolor::ReadFile(input, file, error) ||
      !monocolor::DecodeBmp(file, kMaxPixels, decoded, error)) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), error.c_str());
    return 1;
  }
  if (image.layout != PixelLayout::BGR) {
    std::fprintf(stderr, "%s: not a 24-bit BMP file\n", input.c_str());
    return 1;
  }

  // The image as the host holds it, under a handle of the image library's.
  std::vector<std::uint8_t> pixels = monocolor::RasterToDib(image);
  monocolor::HeldImage held(image.width, image.height, pixels.data());
  const ImageHandle handle = ImgCtlRegisterImage(&held.record);

  HMODULE plugin = LoadLibraryA(module.c_str());
  if (plugin == nullptr) {
    std::fprintf(stderr, "%s: cannot load the module (error %lu)\n", module.c_str(),
                 GetLastError());
    return 1;
  }
  auto setLoop = reinterpret_cast<monocolor::SetLoopFunction>(
      reinterpret_cast<void*>(GetProcAddress(plugin, monocolor::kSetLoopExportName)));
  if (setLoop == nullptr) {
    std::fprintf(stderr, "%s: no %s export\n", module.c_str(), monocolor::kSetLoopExportName);
    return 1;
  }
  // The module takes its colours as COLORREFs.
  setLoop(handle, monocolor::ColorRefOf(bright), monocolor::ColorRefOf(dark));
  FreeLibrary(plugin);
  ImgCtlUnregisterImage(handle);

  monocolor::DibToRaster(pixels.data(), image);
  std::vector<std::uint8_t> encoded;
  if (!monocolor::EncodeBmp(decoded, monocolor::EncodeOptions{}, encoded, error) ||
      !monocolor::WriteFile(output, encoded, error)) {
    std::fprintf(stderr, "%s: %s\n", output.c_str(), error.c_str());
    return 1;
  }
  std::printf("wrote %s\n", output.c_str());
  return 0;
}
