// Image files: BMP, PNG, JPEG, TIFF and WebP, recognised by their content.
#pragma once

#include <monocolor/imageio/raster.h>
#include <monocolor/imageio/row_feed.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monocolor {

enum class FileFormat { Bmp, Png, Jpeg, Tiff, Webp };

// What of ImageMetadata a format's files hold when we write them.
struct MetadataHeld {
  bool icc, exif, xmp, resolution;
  bool text;      // PNG text chunks, all keywords
  bool comments;  // JPEG comments (and PNG "Comment" text)
};

// The one table of formats: the name a user gives (as --format takes it) and
// the extensions of its files, the usual one first.
struct FormatInfo {
  FileFormat format;
  std::string_view name;                         // "jpeg"
  std::string_view label;                        // "JPEG", as messages write it
  std::span<const std::string_view> extensions;  // "jpg", "jpeg", ...
  MetadataHeld holds;
  std::int32_t maxSide;  // the widest and tallest picture its files hold
  bool streamsRows;      // its encoder takes the rows as they come (EncodeOptions::rows)
};

std::span<const FormatInfo> Formats();
const FormatInfo& InfoOf(FileFormat format);
std::string_view FormatName(FileFormat format);
// A format by its name or one of its extensions, in any case ("tiff", "TIF").
std::optional<FileFormat> FormatOfName(std::string_view name);
// "bmp, png, jpeg, tiff or webp": the names --format takes.
std::string FormatNameList();
// "BMP, PNG, JPEG, TIFF or WebP", for messages; last joins the last two.
std::string FormatList(std::string_view last = "or");

// What a file says besides its pixels, carried from input to output wherever
// the output format can hold it. Empty or 0 where the file says nothing.
struct ImageMetadata {
  std::vector<std::uint8_t> iccProfile;
  // The EXIF block as a TIFF structure, from its byte-order mark ("II" or
  // "MM") on: what a JPEG APP1 holds after "Exif\0\0" and a PNG eXIf chunk holds.
  std::vector<std::uint8_t> exif;
  std::string xmp;  // the XMP packet, UTF-8
  // Resolution in pixels per metre (kMetresPerInch below for inches).
  double xPixelsPerMetre = 0, yPixelsPerMetre = 0;
  // PNG text chunks (keyword, UTF-8 text) and JPEG comments.
  std::vector<std::pair<std::string, std::string>> text;
  std::vector<std::string> comments;

  bool operator==(const ImageMetadata&) const = default;
};

inline constexpr double kMetresPerInch = 0.0254;

// A decoded file: the pixels and what the file says about them.
struct ImageFile {
  Raster raster;
  ImageMetadata metadata;
  FileFormat format = FileFormat::Png;
  // Every pixel is grey (equal channels): written as a grey image where the
  // output format has one.
  bool grey = false;
  // What of the file the decoder read past or left out, in words that follow
  // the file's name ("a second frame", "an ICC profile split out of order"):
  // each is one warning line, the picture is still sound.
  std::vector<std::string> warnings = {};
};

// What an EXIF block is headed with in a JPEG APP1 segment, and by some
// writers elsewhere, before its TIFF structure.
inline constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// The most bytes a JPEG marker segment carries after its length field; one
// APP1 holds EXIF after kExifHeader, so larger EXIF has no place in JPEG.
inline constexpr std::size_t kJpegSegmentBytes = 65533;
inline constexpr std::size_t kJpegExifBytes = kJpegSegmentBytes - sizeof kExifHeader;

// What of metadata a file in format cannot hold, one phrase each ("2 text
// chunks", "EXIF of 70000 bytes (JPEG holds 65527)"); empty when all of it is
// written.
std::vector<std::string> LeftOutOf(const ImageMetadata& metadata, FileFormat format);

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file);
// True when the bytes start with a classic TIFF header ("II*\0" or "MM\0*"),
// as a TIFF file and an EXIF block as ImageMetadata holds it do.
bool LooksLikeExif(std::span<const std::uint8_t> bytes);
// A file name's extension without the dot ("tif"); empty when it has none.
std::string_view ExtensionOf(std::string_view path);
// The format a file name's extension names, if it names one.
std::optional<FileFormat> FormatOfPath(std::string_view path);

// How far a decoder has got, told on the decoding thread, so that the rows
// can be used as they come: rows(0) once the image's size, layout, grey flag
// and the metadata before its pixels are set and its pixels allocated (from
// then on the decoder changes nothing of the ImageFile but rows below those
// it has told of), then rows(n) as rows [0, n) are final. PNG and JPEG tell
// (not CMYK JPEG, whose rows are final only at the end); the others never
// call it. When a PNG holds metadata after its pixels, after gets all of its
// metadata, read at the end.
struct DecodeProgress {
  std::function<void(std::int32_t rows)> rows;
  bool metadataAfterPixels = false;
  ImageMetadata after;
};

// Decoders fail with a short description of the problem in error; an image of
// more than maxPixels pixels is refused before its pixels are allocated.
bool DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, DecodeProgress* progress = nullptr);
bool DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, DecodeProgress* progress = nullptr);
// TIFF: RGB, grey and palette files directly; whatever else libtiff can
// render (YCbCr, CMYK, Lab...) through its RGBA interface, a strip or tile's
// rows at a time. Only the first page is read (a warning says so).
// decodedBytes, when given, gets the bytes libtiff was asked to decode, which
// are refused past a small multiple of what the picture needs.
bool DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, std::uint64_t* decodedBytes = nullptr);
// WebP, lossy or lossless, with or without alpha; the first frame is all
// there is (animations are refused).
bool DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error);
bool DecodeImageFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error, DecodeProgress* progress = nullptr);

// How outputs are written; each encoder reads the fields that concern it.
struct EncodeOptions {
  int jpegQuality = 92;    // 1 to 100, for JPEG and lossy WebP
  bool lossless = false;   // WebP
  int pngCompression = 6;  // zlib level, 0 to 9
  int threads = 1;         // for the encoders that use several
  // When set, the encoder waits for each row to be final before it reads it
  // (PNG and JPEG row by row, the others for all rows first).
  const RowFeed* rows = nullptr;
  // Red, green, blue under transparent pixels where the output has no alpha.
  std::array<std::uint8_t, 3> background = {255, 255, 255};
};

// PNG keeps alpha; JPEG composites it over the background. Both carry the
// metadata they can hold: JPEG comments become PNG "Comment" text and PNG
// "Comment" text becomes JPEG comments; other PNG text has no place in JPEG.
// PNG takes imageData from EncodePngImageData when given it.
bool EncodePng(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error, const std::vector<std::uint8_t>* imageData = nullptr);
// A PNG's image data alone (its IDAT chunks), for an image still being read:
// made as the rows come (options.rows), the file around it once the metadata
// is known. EncodePng with the same image and options then finishes the file.
bool EncodePngImageData(const ImageFile& image, const EncodeOptions& options,
                        std::vector<std::uint8_t>& imageData, std::string& error);
bool EncodeJpeg(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);
// 8-bit RGB, RGBA, grey or grey and alpha, LZW-compressed, with the ICC
// profile, XMP and resolution.
bool EncodeTiff(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);
// Lossy at the quality asked, or lossless; alpha kept; the ICC profile, EXIF
// and XMP in their chunks.
bool EncodeWebp(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error);
bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
