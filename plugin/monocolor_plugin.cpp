// The module the host loads: one export, no C runtime, no state.
#include <monocolor/dib_pixels.h>
#include <monocolor/host_interface.h>
#include <monocolor/two_tone_row.h>
#include <monocolor/x87_control.h>
#include <windows.h>

#include <cstdint>
#include <type_traits>

// IMGCTL.DLL's export 42, imported by ordinal only.
extern "C" __declspec(dllimport) monocolor::ImageRecord* WINAPI
    ImgCtlGetImageRecord(monocolor::ImageHandle image);
static_assert(std::is_same_v<decltype(&ImgCtlGetImageRecord), monocolor::ImageRecordLookup>);

// A 32-bit caller may enter with the stack aligned to only 4 bytes; the
// export realigns it so the vector kernels' spills are aligned.
extern "C" __attribute__((force_align_arg_pointer)) void WINAPI MonoColorSetLoop(
    monocolor::ImageHandle image, monocolor::COLORREF brightColor, monocolor::COLORREF darkColor) {
  using namespace monocolor;
  const ImageRecord* record = ImgCtlGetImageRecord(image);
  if (record == nullptr) return;
  const BITMAPINFOHEADER* header = record->header;
  if (header == nullptr) return;
  const std::int32_t width = header->biWidth;
  const std::int32_t height = header->biHeight;
  std::uint8_t* pixels = record->pixels;
  // Anything but uncompressed 24-bit pixels would be overrun by the pass.
  if (pixels == nullptr || header->biBitCount != 24 || header->biCompression != BI_RGB) return;
  if (width <= 0 || height <= 0) return;

  // The rows run at the precision the calling thread's x87 unit is set to;
  // the control word is only read, never written.
  const TwoToneRowParams params = MakeTwoToneRowParams(PixelLayout::BGR, brightColor, darkColor,
                                                       PrecisionOf(ReadX87ControlWord()));
  const TwoToneRowFunction row = TwoToneRowFor(ResolveKernel(Kernel::Auto));
  // One thread, the caller's, top row of the picture first, as the pass goes:
  // the module has no runtime to start threads with, and the host may look at
  // the image during the call and expects the rows above the current one done
  // and those below untouched.
  const std::int64_t stride = DibRowStride(width);
  for (std::int32_t y = 0; y < height; ++y) row(pixels + stride * (height - 1 - y), width, params);
}
// The signature the host calls the export by (a mismatch fails to convert).
[[maybe_unused]] constexpr monocolor::SetLoopFunction kSetLoop = &MonoColorSetLoop;

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
