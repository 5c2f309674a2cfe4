#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <cctype>

namespace monocolor {

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() >= sizeof kPng && std::equal(kPng, kPng + sizeof kPng, file.begin()))
    return FileFormat::Png;
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
    return FileFormat::Jpeg;
  if (LooksLikeBmp(file)) return FileFormat::Bmp;
  return std::nullopt;
}

std::optional<FileFormat> FormatOfPath(std::string_view path) {
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  return FormatOfName(path.substr(dot + 1));
}

std::optional<FileFormat> FormatOfName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const FormatName& f : kFormatNames)
    if (f.name == lower) return f.format;
  return std::nullopt;
}

bool DecodeImageFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error) {
  const std::optional<FileFormat> format = DetectFormat(file);
  if (!format) {
    error = "not a PNG, BMP or JPEG file";
    return false;
  }
  out.format = *format;
  out.metadata = {};
  out.grey = false;
  switch (*format) {
    case FileFormat::Bmp:
      return DecodeBmp(file, maxPixels, out, error);
    case FileFormat::Png:
      return DecodePng(file, maxPixels, out, error);
    case FileFormat::Jpeg:
      return DecodeJpeg(file, maxPixels, out, error);
  }
  return false;
}

bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error) {
  switch (format) {
    case FileFormat::Bmp:
      out = EncodeBmp(image);
      return true;
    case FileFormat::Png:
      return EncodePng(image, options, out, error);
    case FileFormat::Jpeg:
      return EncodeJpeg(image, options, out, error);
  }
  return false;
}

}  // namespace monocolor
