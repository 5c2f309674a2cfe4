// A program using the libraries as their users would: an image read from
// bytes, recoloured with colours written as people write them, and written in
// every format built.
#include <monocolor/imageio/image_file.h>
#include <monocolor/pipeline/recolour.h>
#include <monocolor/rgb.h>
#include <monocolor/two_tone_image.h>
#include <monocolor/user_values.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// 2 x 2 pixels, 8-bit RGB: white, black; red, (40, 120, 200).
constexpr std::uint8_t kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
    0x73, 0x00, 0x00, 0x00, 0x13, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xff, 0xff, 0x3f,
    0x03, 0x10, 0x00, 0x09, 0x8d, 0x8a, 0x13, 0x00, 0x2c, 0x14, 0x05, 0x65, 0xa5, 0x98, 0xc2, 0x32,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Answers false so that a check can end in return Fail(...) or ok || Fail(...) and pass the
// failure up to main.
bool Fail(const std::string& what) {
  std::fprintf(stderr, "consumer: %s\n", what.c_str());
  return false;
}

bool ImageFromBytes() {
  using namespace monocolor;
  // Checked while compiling, so RgbFromHex has to stay constexpr. The highest byte is red:
  // 0xFFE0A0 gives 0xFF, 0xE0, 0xA0.
  static_assert(RgbFromHex(0xFFE0A0) == Rgb{0xFF, 0xE0, 0xA0});
  Rgb bright, dark;
  std::string error;
  if (!ParseColour("#FFE0A0", bright, error)) return Fail(error);
  if (!ParseColour("rgb(32, 16, 64)", dark, error)) return Fail(error);
  if (bright != RgbFromHex(0xFFE0A0) || dark != Rgb{32, 16, 64})
    return Fail("ParseColour and RgbFromHex disagree");

  ImageFile image;
  if (!DecodeImageFile(kPng, 1 << 20, image, error)) return Fail("decoding: " + error);
  Raster& raster = image.raster;
  if (raster.width != 2 || raster.height != 2 || raster.layout != PixelLayout::RGB)
    return Fail("the PNG decoded to the wrong picture");
  // The view points into raster's own pixels, so MonoColorImage recolours image itself and the
  // encoding loop below writes the new colours. Resizing the pixels while the view is in use would
  // leave it dangling.
  const ImageView view{raster.pixels.data(), raster.width, raster.height, raster.stride(),
                       raster.layout};
  if (!MonoColorImage(view, bright, dark)) return Fail("MonoColorImage refused the picture");
  // White becomes the bright colour and black the dark one, red first.
  const std::vector<std::uint8_t> top(raster.row(0), raster.row(0) + 6);
  if (top != std::vector<std::uint8_t>{0xFF, 0xE0, 0xA0, 0x20, 0x10, 0x40})
    return Fail("the recoloured pixels are wrong");

  // The same recoloured image goes through each codec and back. The size has to survive in every
  // format, but pixels are compared for PNG alone, which is lossless where JPEG, for one, is not.
  for (const Codec* codec : Codecs()) {
    std::vector<std::uint8_t> file;
    ImageFile back;
    if (!EncodeImageFile(image, codec->format, {}, file, error) ||
        !DecodeImageFile(file, 1 << 20, back, error))
      return Fail(std::string(codec->label) + ": " + error);
    if (back.raster.width != 2 || back.raster.height != 2)
      return Fail(std::string(codec->label) + " came back at the wrong size");
    if (codec->format == FileFormat::Png && back.raster.pixels != raster.pixels)
      return Fail("PNG came back with other pixels");
  }
  return true;
}

// A file recoloured as the command recolours it, through the pipeline.
bool FileLikeTheCommand() {
  using namespace monocolor;
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array, not a
  // pointer to a literal.
  char dir[] = "/tmp/monocolor-consumer-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return Fail("no scratch folder");
  const std::string in = std::string(dir) + "/in.png", out = std::string(dir) + "/out.jpg";
  std::string error;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes
  // in.png before Recolour reads it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  Settings settings;
  settings.bright = RgbFromHex(0xFFE0A0);
  settings.dark = RgbFromHex(0x201040);
  const Report report = Recolour({in, out}, settings, 2, {});
  std::ifstream read(out, std::ios::binary);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(read), {}};
  ImageFile written;
  // Decoding is tried only once the outcome is Written; with another outcome error stays empty and
  // the message below rests on report.lines.
  const bool ok = report.outcome == Outcome::Written &&
                  DecodeImageFile(file, 1 << 20, written, error) && written.raster.width == 2;
  // The result waits in ok so that the clean-up runs after a failure too. Both files go first, as
  // rmdir removes only an empty folder.
  std::remove(out.c_str());
  std::remove(in.c_str());
  ::rmdir(dir);
  return ok || Fail("Recolour: " + report.lines + error);
}

}  // namespace

int main() { return ImageFromBytes() && FileLikeTheCommand() ? 0 : 1; }
