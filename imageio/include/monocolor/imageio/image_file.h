// Image files: BMP, PNG and JPEG, recognised by their content.
#pragma once

#include <monocolor/imageio/raster.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor {

enum class FileFormat { Bmp, Png, Jpeg };

// A decoded file: the pixels and the colour profile they are in, if any.
struct ImageFile {
  Raster raster;
  std::vector<std::uint8_t> iccProfile;
  FileFormat format = FileFormat::Png;
};

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file);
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
  int jpegQuality = 92;  // 1 to 100
};

// PNG keeps alpha; JPEG drops it. Both carry the colour profile.
bool EncodePng(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error);
bool EncodeJpeg(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);
bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
