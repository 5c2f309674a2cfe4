// libFuzzer target for the JPEG parse in chunks: whatever the bytes, a
// decode in bands that succeeds, in chunks small enough that a small input
// is cut in many or in the chunks the command takes, gives the pixels of
// libjpeg's decode of the whole file, which must succeed too, and tells of
// the file's bytes passed in order.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // before jpeglib.h
#include <span>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "jpeg_bands.h"

namespace {

// Large enough for every interesting header, small enough to stay fast.
constexpr std::uint64_t kMaxPixels = 1u << 22;

struct HeaderError {
  jpeg_error_mgr manager;  // first: libjpeg's pointer to it is ours
  std::jmp_buf jump;
};

[[noreturn]] void OnHeaderError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<HeaderError*>(cinfo->err)->jump, 1);
}
void Quietly(j_common_ptr, int) {}

// The picture's size as its frame header gives it, or 0 x 0.
void SizeOf(std::span<const std::uint8_t> bytes, std::uint64_t& width, std::uint64_t& height) {
  jpeg_decompress_struct d = {};
  HeaderError e;
  d.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = OnHeaderError;
  e.manager.emit_message = Quietly;
  width = height = 0;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    width = height = 0;
    return;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  width = d.image_width;
  height = d.image_height;
  jpeg_destroy_decompress(&d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  std::uint64_t width = 0, height = 0;
  SizeOf(bytes, width, height);
  if (width == 0 || height == 0 || width * height > kMaxPixels) return 0;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
  monocolor::ImageFile whole;
  bool wholeDecoded = false;
  for (const std::size_t chunkBytes : {std::size_t{61}, std::size_t{700}, std::size_t{0}}) {
    // The bytes told passed lie in the file, front to back, each pass from
    // its start.
    std::size_t passedTo = 0;
    auto passed = [&](std::span<const std::uint8_t> p) {
      const auto at = static_cast<std::size_t>(p.data() - data);
      if (p.data() < data || (at != 0 && at != passedTo) || p.size() > size - at) __builtin_trap();
      passedTo = at + p.size();
    };
    if (!monocolor::DecodeJpegInBands(bytes, pixels.data(), static_cast<std::ptrdiff_t>(stride), 3,
                                      nullptr, 0, chunkBytes, passed))
      continue;
    std::string error;
    if (!wholeDecoded && !monocolor::DecodeJpeg(bytes, kMaxPixels, whole, error)) __builtin_trap();
    wholeDecoded = true;
    if (whole.raster.pixels != pixels) __builtin_trap();
  }
  return 0;
}
