// The module the host loads: one export, no C runtime, no state.
#include <monocolor/two_tone_pass.h>
#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "image_record.h"
#include "x87_control.h"

// IMGCTL.DLL's export 42, imported by ordinal only.
extern "C" __declspec(dllimport) monocolor::ImageRecord* WINAPI
    ImgCtlGetImageRecord(monocolor::ImageHandle image);
static_assert(std::is_same_v<decltype(&ImgCtlGetImageRecord), monocolor::ImageRecordLookup>);

extern "C" void WINAPI MonoColorSetLoop(monocolor::ImageHandle image,
                                        monocolor::COLORREF brightColor,
                                        monocolor::COLORREF darkColor) {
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
  // The pass runs at the precision the calling thread's x87 unit is set to;
  // the control word is only read, never written.
  MonoColorPass(pixels, width, height, brightColor, darkColor, PrecisionOf(ReadX87ControlWord()));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
