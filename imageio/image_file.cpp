#include <cstdio>
// jpeglib.h needs stdio.h first.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <monocolor/imageio/bmp.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <webp/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "metadata_text.h"

namespace monocolor {
namespace {

constexpr std::string_view kBmp[] = {"bmp"}, kPng[] = {"png"},
                           kJpeg[] = {"jpg", "jpeg", "jpe", "jfif"}, kTiff[] = {"tif", "tiff"},
                           kWebp[] = {"webp"};
constexpr std::int32_t kAny = INT32_MAX;
// clang-format off
//                                       icc    exif   xmp    res    text   comments  widest  streams
constexpr FormatInfo kFormats[] = {
    {FileFormat::Bmp, "bmp", "BMP", kBmp,     {false, false, false, true,  false, false}, kAny, false},
    {FileFormat::Png, "png", "PNG", kPng,     {true,  true,  true,  true,  true,  true},  kAny, true},
    {FileFormat::Jpeg, "jpeg", "JPEG", kJpeg, {true,  true,  true,  true,  false, true},
     JPEG_MAX_DIMENSION, true},
    {FileFormat::Tiff, "tiff", "TIFF", kTiff, {true,  true,  true,  true,  false, false}, kAny, false},
    {FileFormat::Webp, "webp", "WebP", kWebp, {true,  true,  true,  false, false, false},
     WEBP_MAX_DIMENSION, false},
};
// clang-format on

bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

}  // namespace

std::span<const FormatInfo> Formats() { return kFormats; }

const FormatInfo& InfoOf(FileFormat format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return f;
  return kFormats[0];
}

std::string_view FormatName(FileFormat format) { return InfoOf(format).name; }

std::optional<FileFormat> FormatOfName(std::string_view name) {
  for (const FormatInfo& f : kFormats) {
    if (SameLetters(name, f.name)) return f.format;
    for (std::string_view e : f.extensions)
      if (SameLetters(name, e)) return f.format;
  }
  return std::nullopt;
}

std::string FormatNameList() {
  std::string list;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    if (i > 0) list += i + 1 == std::size(kFormats) ? " or " : ", ";
    list += kFormats[i].name;
  }
  return list;
}

std::string FormatList(std::string_view last) {
  std::string list;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    if (i > 0) list += i + 1 == std::size(kFormats) ? " " + std::string(last) + " " : ", ";
    list += kFormats[i].label;
  }
  return list;
}

std::vector<std::string> LeftOutOf(const ImageMetadata& m, FileFormat format) {
  const MetadataHeld& holds = InfoOf(format).holds;
  std::vector<std::string> out;
  if (!holds.icc && !m.iccProfile.empty()) out.push_back("the ICC profile");
  if (!holds.exif && !m.exif.empty()) out.push_back("the EXIF");
  if (holds.exif && format == FileFormat::Jpeg && m.exif.size() > kJpegExifBytes)
    out.push_back("EXIF of " + std::to_string(m.exif.size()) + " bytes (JPEG holds " +
                  std::to_string(kJpegExifBytes) + ")");
  if (!holds.xmp && !m.xmp.empty()) out.push_back("the XMP");
  const bool resolution = m.xPixelsPerMetre > 0 && m.yPixelsPerMetre > 0;
  double x, y;
  if (!holds.resolution && resolution && !(holds.exif && ExifResolution(m.exif, x, y)))
    out.push_back("the resolution");
  std::size_t text = 0, comments = m.comments.size();
  for (const auto& [keyword, value] : m.text) ++(keyword == kCommentKeyword ? comments : text);
  auto count = [](std::size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
  };
  if (!holds.text && text > 0) out.push_back(count(text, "text chunk"));
  if (!holds.comments && comments > 0) out.push_back(count(comments, "comment"));
  return out;
}

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (file.size() >= sizeof kPng && std::equal(kPng, kPng + sizeof kPng, file.begin()))
    return FileFormat::Png;
  if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF)
    return FileFormat::Jpeg;
  // Classic and big TIFF, little- and big-endian.
  const bool bigTiff =
      file.size() >= 4 && ((file[0] == 'I' && file[1] == 'I' && file[2] == 43 && file[3] == 0) ||
                           (file[0] == 'M' && file[1] == 'M' && file[2] == 0 && file[3] == 43));
  if (LooksLikeExif(file) || bigTiff) return FileFormat::Tiff;
  if (file.size() >= 12 && std::equal(file.begin(), file.begin() + 4, "RIFF") &&
      std::equal(file.begin() + 8, file.begin() + 12, "WEBP"))
    return FileFormat::Webp;
  if (LooksLikeBmp(file)) return FileFormat::Bmp;
  return std::nullopt;
}

bool LooksLikeExif(std::span<const std::uint8_t> b) {
  return b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) ||
                           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42));
}

std::string_view ExtensionOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // ".profile" is a name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<FileFormat> FormatOfPath(std::string_view path) {
  const std::string_view ext = ExtensionOf(path);
  for (const FormatInfo& f : kFormats)
    for (std::string_view e : f.extensions)
      if (SameLetters(ext, e)) return f.format;
  return std::nullopt;
}

bool DecodeImageFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error, DecodeProgress* progress) {
  const std::optional<FileFormat> format = DetectFormat(file);
  if (!format) {
    error = "not a " + FormatList() + " file";
    return false;
  }
  out.format = *format;
  out.metadata = {};
  out.grey = false;
  out.warnings.clear();
  // Camera JPEGs, and WebP, which has no place for it, state the resolution
  // in EXIF only. Filled in before anyone is told of rows: from then on the
  // metadata is read on other threads.
  auto complete = [](ImageMetadata& m) {
    if (!(m.xPixelsPerMetre > 0 && m.yPixelsPerMetre > 0) && !m.exif.empty())
      ExifResolution(m.exif, m.xPixelsPerMetre, m.yPixelsPerMetre);
  };
  bool told = false;
  DecodeProgress inner;
  if (progress != nullptr) {
    inner.rows = [&](std::int32_t rows) {
      if (rows == 0) {
        complete(out.metadata);
        told = true;
      }
      progress->rows(rows);
    };
  }
  DecodeProgress* const tell = progress != nullptr ? &inner : nullptr;
  bool ok = false;
  switch (*format) {
    case FileFormat::Bmp:
      ok = DecodeBmp(file, maxPixels, out, error);
      break;
    case FileFormat::Png:
      ok = DecodePng(file, maxPixels, out, error, tell);
      break;
    case FileFormat::Jpeg:
      ok = DecodeJpeg(file, maxPixels, out, error, tell);
      break;
    case FileFormat::Tiff:
      ok = DecodeTiff(file, maxPixels, out, error);
      break;
    case FileFormat::Webp:
      ok = DecodeWebp(file, maxPixels, out, error);
      break;
  }
  if (!ok) return false;
  if (!told) complete(out.metadata);
  if (progress != nullptr && inner.metadataAfterPixels) {
    progress->metadataAfterPixels = true;
    progress->after = std::move(inner.after);
    complete(progress->after);
  }
  return true;
}

bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error) {
  if (options.rows != nullptr && !InfoOf(format).streamsRows &&
      !options.rows->WaitFor(image.raster.height)) {
    error = "the image was not read to its end";
    return false;
  }
  switch (format) {
    case FileFormat::Bmp:
      return EncodeBmp(image, options, out, error);
    case FileFormat::Png:
      return EncodePng(image, options, out, error);
    case FileFormat::Jpeg:
      return EncodeJpeg(image, options, out, error);
    case FileFormat::Tiff:
      return EncodeTiff(image, options, out, error);
    case FileFormat::Webp:
      return EncodeWebp(image, options, out, error);
  }
  return false;
}

}  // namespace monocolor
