// JPEG through libjpeg-turbo's libjpeg interface, which also carries ICC
// profiles.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// clang-format off: jpeglib.h needs stdio.h first
#include <jpeglib.h>
// clang-format on

#include <monocolor/imageio/image_file.h>

namespace monocolor {
namespace {

// libjpeg reports errors through a callback that must not return; it jumps
// back to the decoder. Warnings (corrupt or missing data) count as errors:
// libjpeg would otherwise make up the missing pixels.
struct ErrorHandler {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, handler->message);
  std::longjmp(handler->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level < 0) OnError(cinfo);
}

void InstallHandler(ErrorHandler& handler) {
  jpeg_std_error(&handler.manager);
  handler.manager.error_exit = OnError;
  handler.manager.emit_message = OnMessage;
  handler.message[0] = '\0';
}

// Runs steps, which may only call libjpeg and touch plain data: an error
// jumps out of them, past any destructor. False when libjpeg reported an
// error; its message is then in handler.message.
template <typename Steps>
[[gnu::noinline]] bool Guarded(ErrorHandler& handler, Steps& steps) {
  if (setjmp(handler.jump)) return false;
  steps();
  return true;
}

J_COLOR_SPACE ColourSpaceOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::BGR:
      return JCS_EXT_BGR;
    case PixelLayout::RGB:
      return JCS_EXT_RGB;
    case PixelLayout::BGRA:
      return JCS_EXT_BGRA;
    case PixelLayout::RGBA:
      return JCS_EXT_RGBA;
  }
  return JCS_EXT_RGB;
}

}  // namespace

bool DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error) {
  jpeg_decompress_struct cinfo = {};
  ErrorHandler handler;
  InstallHandler(handler);
  cinfo.err = &handler.manager;
  auto fail = [&] {
    jpeg_destroy_decompress(&cinfo);
    error = std::string("unreadable JPEG data: ") + handler.message;
    return false;
  };

  auto header = [&] {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
  };
  if (!Guarded(handler, header)) return fail();
  if (!WithinPixelLimit(cinfo.image_width, cinfo.image_height, maxPixels, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }

  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  auto start = [&] {
    if (!jpeg_read_icc_profile(&cinfo, &icc, &iccLength)) icc = nullptr;
    cinfo.out_color_space = JCS_EXT_RGB;  // grey is widened, CMYK refused
    jpeg_start_decompress(&cinfo);
  };
  const bool started = Guarded(handler, start);
  if (icc != nullptr) {
    out.metadata.iccProfile.assign(icc, icc + iccLength);
    std::free(icc);
  }
  if (!started) return fail();

  Raster& raster = out.raster;
  raster.width = static_cast<std::int32_t>(cinfo.output_width);
  raster.height = static_cast<std::int32_t>(cinfo.output_height);
  raster.layout = PixelLayout::RGB;
  raster.pixels.assign(static_cast<std::size_t>(raster.stride() * raster.height), 0);
  std::uint8_t* pixels = raster.pixels.data();
  const std::ptrdiff_t stride = raster.stride();
  auto read = [&] {
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  };
  if (!Guarded(handler, read)) return fail();
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool EncodeJpeg(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error) {
  const Raster& raster = image.raster;
  jpeg_compress_struct cinfo = {};
  ErrorHandler handler;
  InstallHandler(handler);
  cinfo.err = &handler.manager;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  const std::uint8_t* pixels = raster.pixels.data();
  const std::ptrdiff_t stride = raster.stride();
  const std::uint8_t* icc = image.metadata.iccProfile.data();
  const auto iccLength = static_cast<unsigned int>(image.metadata.iccProfile.size());
  auto encode = [&] {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(raster.width);
    cinfo.image_height = static_cast<JDIMENSION>(raster.height);
    cinfo.input_components = BytesPerPixel(raster.layout);
    cinfo.in_color_space = ColourSpaceOf(raster.layout);
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, options.jpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (iccLength > 0) jpeg_write_icc_profile(&cinfo, icc, iccLength);
    while (cinfo.next_scanline < cinfo.image_height) {
      auto row = const_cast<JSAMPROW>(pixels + stride * cinfo.next_scanline);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
  };
  const bool ok = Guarded(handler, encode);
  if (ok) out.assign(buffer, buffer + length);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  if (!ok) error = std::string("cannot encode JPEG: ") + handler.message;
  return ok;
}

}  // namespace monocolor
