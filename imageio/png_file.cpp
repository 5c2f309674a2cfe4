// PNG through libspng.
#include <monocolor/imageio/image_file.h>
#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace monocolor {
namespace {

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

// Caps on what a hostile file can make the decoder hold for chunks.
constexpr std::size_t kMaxChunkBytes = 64u << 20;

bool Fail(std::string& error, const char* what, int code) {
  error = std::string(what) + ": " + spng_strerror(code);
  return false;
}

}  // namespace

bool DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error) {
  Context ctx(spng_ctx_new(0));
  if (!ctx) return Fail(error, "cannot decode PNG", SPNG_EMEM);
  spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkBytes);
  spng_set_png_buffer(ctx.get(), file.data(), file.size());

  spng_ihdr ihdr;
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return Fail(error, "invalid PNG file", e);
  if (!WithinPixelLimit(ihdr.width, ihdr.height, maxPixels, error)) return false;

  spng_trns trns;
  const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                     ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                     spng_get_trns(ctx.get(), &trns) == 0;
  const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  std::size_t size;
  if (int e = spng_decoded_image_size(ctx.get(), format, &size))
    return Fail(error, "invalid PNG file", e);

  Raster& raster = out.raster;
  raster.width = static_cast<std::int32_t>(ihdr.width);
  raster.height = static_cast<std::int32_t>(ihdr.height);
  raster.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  if (size != static_cast<std::size_t>(raster.stride() * raster.height))
    return Fail(error, "invalid PNG file", SPNG_EOVERFLOW);
  raster.pixels.assign(size, 0);
  if (int e = spng_decode_image(ctx.get(), raster.pixels.data(), size, format, SPNG_DECODE_TRNS))
    return Fail(error, e == SPNG_EOF ? "truncated PNG file" : "corrupt PNG file", e);

  spng_iccp iccp;
  if (spng_get_iccp(ctx.get(), &iccp) == 0)
    out.metadata.iccProfile.assign(iccp.profile, iccp.profile + iccp.profile_len);
  return true;
}

bool EncodePng(const ImageFile& image, const EncodeOptions&, std::vector<std::uint8_t>& out,
               std::string& error) {
  const Raster& raster = image.raster;
  const bool alpha = HasAlpha(raster.layout);
  // libspng takes red first; swap BGR rows into a copy.
  std::vector<std::uint8_t> swapped;
  const std::uint8_t* pixels = raster.pixels.data();
  if (RedOffset(raster.layout) != 0) {
    swapped = raster.pixels;
    for (std::size_t i = 0; i < swapped.size(); i += BytesPerPixel(raster.layout))
      std::swap(swapped[i], swapped[i + 2]);
    pixels = swapped.data();
  }

  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail(error, "cannot encode PNG", SPNG_EMEM);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr = {};
  ihdr.width = static_cast<std::uint32_t>(raster.width);
  ihdr.height = static_cast<std::uint32_t>(raster.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return Fail(error, "cannot encode PNG", e);
  if (!image.metadata.iccProfile.empty()) {
    spng_iccp iccp = {};
    std::strcpy(iccp.profile_name, "ICC profile");
    iccp.profile_len = image.metadata.iccProfile.size();
    iccp.profile =
        reinterpret_cast<char*>(const_cast<std::uint8_t*>(image.metadata.iccProfile.data()));
    if (int e = spng_set_iccp(ctx.get(), &iccp)) return Fail(error, "cannot encode PNG", e);
  }
  if (int e = spng_encode_image(ctx.get(), pixels, raster.pixels.size(), SPNG_FMT_PNG,
                                SPNG_ENCODE_FINALIZE))
    return Fail(error, "cannot encode PNG", e);
  std::size_t length;
  int e;
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &e);
  if (buffer == nullptr) return Fail(error, "cannot encode PNG", e);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out.assign(bytes, bytes + length);
  std::free(buffer);
  return true;
}

}  // namespace monocolor
