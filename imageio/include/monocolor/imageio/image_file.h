// Image files: BMP, PNG and JPEG, recognised by their content.
#pragma once

#include <monocolor/imageio/raster.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monocolor {

enum class FileFormat { Bmp, Png, Jpeg };

// What a file says besides its pixels, carried from input to output wherever
// the output format can hold it. Empty or 0 where the file says nothing.
struct ImageMetadata {
  std::vector<std::uint8_t> iccProfile;
  // The EXIF block as a TIFF structure, from its byte-order mark ("II" or
  // "MM") on: what a JPEG APP1 holds after "Exif\0\0" and a PNG eXIf chunk holds.
  std::vector<std::uint8_t> exif;
  std::string xmp;  // the XMP packet, UTF-8
  // Resolution in pixels per metre.
  double xPixelsPerMetre = 0, yPixelsPerMetre = 0;
  // PNG text chunks (keyword, UTF-8 text) and JPEG comments.
  std::vector<std::pair<std::string, std::string>> text;
  std::vector<std::string> comments;
};

// A decoded file: the pixels and what the file says about them.
struct ImageFile {
  Raster raster;
  ImageMetadata metadata;
  FileFormat format = FileFormat::Png;
  // Every pixel is grey (equal channels): written as a grey image where the
  // output format has one.
  bool grey = false;
};

// The names of the formats, as users type them and as extensions: each
// format's own name first, then the other names it goes by.
struct FormatName {
  std::string_view name;
  FileFormat format;
};
inline constexpr FormatName kFormatNames[] = {
    {"bmp", FileFormat::Bmp},
    {"png", FileFormat::Png},
    {"jpeg", FileFormat::Jpeg},
    {"jpg", FileFormat::Jpeg},
};

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file);
// The format a name in kFormatNames names, whatever its case.
std::optional<FileFormat> FormatOfName(std::string_view name);
// The format a file name's extension names (.bmp, .png, .jpg, .jpeg), if any.
std::optional<FileFormat> FormatOfPath(std::string_view path);

// Decoders fail with a short description of the problem in error; an image of
// more than maxPixels pixels is refused before its pixels are allocated.
bool DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error);
bool DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error);
bool DecodeImageFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error);

// How outputs are written; each encoder reads the fields that concern it.
struct EncodeOptions {
  int jpegQuality = 92;    // 1 to 100
  int pngCompression = 6;  // zlib level, 0 to 9
  int threads = 1;         // for the encoders that use several
  // Red, green, blue under transparent pixels where the output has no alpha.
  std::array<std::uint8_t, 3> background = {255, 255, 255};
};

// PNG keeps alpha; JPEG composites it over the background. Both carry the
// metadata they can hold: JPEG comments become PNG "Comment" text and PNG
// "Comment" text becomes JPEG comments; other PNG text has no place in JPEG.
bool EncodePng(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);
bool EncodeJpeg(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);
bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
