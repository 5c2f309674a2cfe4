// The BMP encoder against pictures its 32-bit size fields cannot describe, and
// the decoders' refusal of a picture past the pixel limit, in the library's words.
#include <gtest/gtest.h>
#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <string>
#include <vector>

namespace monocolor {
namespace {

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Refused on the sizes alone, before any byte of the pixels is read: these
// rasters claim their size and hold no pixels. The limit leaves room for the
// headers, 54 bytes for 24 bits and 122 for 32.
TEST(EncodeBmp, RefusesPicturesWhoseSizesPassThirtyTwoBits) {
  const struct {
    std::int32_t width, height;
    PixelLayout layout;
    const char* most;
  } cases[] = {
      {1, 1073741811, PixelLayout::BGR, "4294967241"},  // 4-byte rows, 3 bytes too many
      {65536, 16384, PixelLayout::RGBA, "4294967173"},  // 4 GiB of pixels
      {65535, 65535, PixelLayout::RGB, "4294967241"},
      {INT32_MAX, INT32_MAX, PixelLayout::BGRA, "4294967173"},
  };
  for (const auto& c : cases) {
    ImageFile image;
    image.raster = {c.width, c.height, c.layout, {}};
    std::vector<std::uint8_t> out;
    std::string error;
    const std::string message = std::string("too large for BMP, whose sizes are 32-bit: at most ") +
                                c.most + " bytes of pixels";
    EXPECT_FALSE(EncodeBmp(image, EncodeOptions{}, out, error)) << c.width << " x " << c.height;
    EXPECT_EQ(error, message);
    error.clear();
    EXPECT_FALSE(EncodeImageFile(image, FileFormat::Bmp, EncodeOptions{}, out, error));
    EXPECT_EQ(error, message);
  }
}

// The file's size and the pixels' size, as written, are the bytes there are.
TEST(EncodeBmp, SizeFieldsCountTheBytesWritten) {
  for (PixelLayout layout : {PixelLayout::BGR, PixelLayout::RGBA}) {
    ImageFile image;
    const std::int32_t width = 5, height = 3;
    image.raster = {width, height, layout, {}};
    image.raster.pixels.assign(static_cast<std::size_t>(image.raster.stride()) * height, 7);
    std::vector<std::uint8_t> out;
    std::string error;
    ASSERT_TRUE(EncodeBmp(image, EncodeOptions{}, out, error)) << error;
    const std::uint32_t offset = U32At(out, 10);
    EXPECT_EQ(U32At(out, 2), out.size());
    EXPECT_EQ(U32At(out, 34), out.size() - offset);
    ImageFile again;
    ASSERT_TRUE(DecodeBmp(out, 100, again, error)) << error;
    EXPECT_EQ(again.raster.width, width);
    EXPECT_EQ(again.raster.height, height);
  }
}

// The library's words name no option of the command's; a caller may name how
// its user set the limit.
TEST(PixelLimit, RefusalSaysTheLimitInTheLibrarysWords) {
  ImageFile image;
  image.raster = {25, 20, PixelLayout::BGR, std::vector<std::uint8_t>(25 * 20 * 3)};
  std::vector<std::uint8_t> file;
  std::string error;
  ASSERT_TRUE(EncodeBmp(image, EncodeOptions{}, file, error)) << error;
  ImageFile decoded;
  EXPECT_FALSE(DecodeBmp(file, 499, decoded, error));
  EXPECT_EQ(error, "25 x 20 pixels is more than the 499 pixels allowed");
  EXPECT_TRUE(decoded.raster.pixels.empty());
  EXPECT_TRUE(DecodeBmp(file, 500, decoded, error)) << error;
  EXPECT_TRUE(std::string_view(PixelLimitMessage(500, 500, 249999)).ends_with(kPixelLimitEnd));
}

}  // namespace
}  // namespace monocolor
