// What the codecs read and write: a decoded picture, what its file says about
// it, and how outputs are written.
#pragma once

#include <monocolor/executor.h>
#include <monocolor/imageio/raster.h>
#include <monocolor/imageio/row_feed.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace monocolor {

class ByteSink;  // byte_sink.h

enum class FileFormat { Bmp, Png, Jpeg, Tiff, Webp, Gif, Jxl, Heif, Avif };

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

// How long a frame of an animation shows: numerator / denominator seconds,
// counted as the file's format counts (GIF in hundredths, WebP in
// thousandths, APNG in a fraction of its own, JPEG XL in its ticks), so that a file written in
// the format it came in keeps its timing exactly.
struct FrameDelay {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 1000;

  // In units of 1 / per seconds, the nearest whole number.
  std::uint64_t In(std::uint32_t per) const {
    if (denominator == 0) return 0;
    return (std::uint64_t{numerator} * per + denominator / 2) / denominator;
  }
  bool operator==(const FrameDelay&) const = default;
};

// The frames of an animation after its first (ImageFile::raster), each a
// whole picture: composed on the canvas at decode as the file's rules say
// (offsets, blending, disposal), of the first's size and layout.
struct AnimationFrames {
  std::vector<Raster> frames;
  std::vector<FrameDelay> delays;  // one a frame, the first frame's first
  std::uint32_t loops = 0;         // the times it plays; 0: without end

  std::size_t count() const { return frames.size() + 1; }
};

// The warning of a decoder that made a file's 16-bit channels 8-bit.
inline constexpr std::string_view kSixteenBitsNarrowed = "16-bit channels written as 8-bit";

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
  // The frames after the first, empty for a still picture.
  AnimationFrames animation = {};
  // The pages after the first (a TIFF's chain of directories), each a whole
  // picture with its own size, layout, grey flag and metadata; their
  // warnings are the file's, above.
  std::vector<ImageFile> pages = {};
};

// Drops the alpha of an RGBA picture and of every frame of its animation
// when no pixel of any is less than opaque: the decoders of animations
// compose RGBA, whatever the frames turn out to hold.
inline void DropAlphaWhereOpaque(ImageFile& image) {
  auto opaque = [](const Raster& r) {
    if (r.layout != PixelLayout::RGBA) return false;
    for (std::size_t i = 3; i < r.pixels.size(); i += 4)
      if (r.pixels[i] != 255) return false;
    return true;
  };
  if (!opaque(image.raster)) return;
  for (const Raster& f : image.animation.frames)
    if (!opaque(f)) return;
  auto drop = [](Raster& r) {
    std::size_t to = 0;
    for (std::size_t i = 0; i < r.pixels.size(); i += 4, to += 3)
      std::copy_n(r.pixels.begin() + static_cast<std::ptrdiff_t>(i), 3,
                  r.pixels.begin() + static_cast<std::ptrdiff_t>(to));
    r.pixels.resize(to);
    r.layout = PixelLayout::RGB;
  };
  drop(image.raster);
  for (Raster& f : image.animation.frames) drop(f);
}

// False when frames frames of width x height pixels exceed maxPixels in all,
// with the message in error: an animation is held whole, every frame.
inline bool WithinFramesLimit(std::uint64_t frames, std::uint64_t width, std::uint64_t height,
                              std::uint64_t maxPixels, std::string& error) {
  const std::uint64_t each = width * height;  // sides already within maxPixels
  if (each == 0 || frames <= maxPixels / each) return true;
  error = std::to_string(frames) + " frames of " + std::to_string(width) + " x " +
          std::to_string(height) + " pixels is more than the " + std::to_string(maxPixels) +
          std::string(kPixelLimitEnd);
  return false;
}

// False when page number (from 1) of width x height pixels, after pages of
// before pixels in all, takes them past maxPixels, with the message in
// error: a file of pages is held whole, every page.
inline bool WithinPagesLimit(std::uint64_t number, std::uint64_t before, std::uint64_t width,
                             std::uint64_t height, std::uint64_t maxPixels, std::string& error) {
  const std::uint64_t each = width * height;  // sides of at most 32 bits
  if (before <= maxPixels && each <= maxPixels - before) return true;
  error = "page " + std::to_string(number) + " of " + std::to_string(width) + " x " +
          std::to_string(height) + " pixels takes the pages past the " + std::to_string(maxPixels) +
          std::string(kPixelLimitEnd);
  return false;
}

// The pixels refused and the limit a message of PixelLimitMessage,
// WithinFramesLimit or WithinPagesLimit tells of (a page's own pixels for
// the last); false for any other message.
inline bool ReadPixelLimit(std::string_view message, std::uint64_t& pixels, std::uint64_t& limit) {
  const std::string text(message);
  unsigned long long n = 0, w = 0, h = 0, most = 0;
  int end = 0;
  auto whole = [&] { return end > 0 && static_cast<std::size_t>(end) == text.size(); };
  auto times = [](std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
  };
  bool read = false;
  if (std::sscanf(text.c_str(), "%llu x %llu pixels is more than the %llu pixels allowed%n", &w, &h,
                  &most, &end) == 3 &&
      whole()) {
    pixels = times(w, h);
    read = true;
  } else if (end = 0; std::sscanf(text.c_str(),
                                  "%llu frames of %llu x %llu pixels is more than the %llu "
                                  "pixels allowed%n",
                                  &n, &w, &h, &most, &end) == 4 &&
                      whole()) {
    pixels = times(n, times(w, h));
    read = true;
  } else if (end = 0; std::sscanf(text.c_str(),
                                  "page %llu of %llu x %llu pixels takes the pages past the %llu "
                                  "pixels allowed%n",
                                  &n, &w, &h, &most, &end) == 4 &&
                      whole()) {
    pixels = times(w, h);
    read = true;
  }
  if (read) limit = most;
  return read;
}

// What an EXIF block is headed with in a JPEG APP1 segment, and by some
// writers elsewhere, before its TIFF structure.
inline constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// True when the bytes start with a classic TIFF header ("II*\0" or "MM\0*"),
// as a TIFF file and an EXIF block as ImageMetadata holds it do.
bool LooksLikeExif(std::span<const std::uint8_t> bytes);

// The most bytes a JPEG marker segment carries after its length field; one
// APP1 holds EXIF after kExifHeader, so larger EXIF has no place in JPEG.
inline constexpr std::size_t kJpegSegmentBytes = 65533;
inline constexpr std::size_t kJpegExifBytes = kJpegSegmentBytes - sizeof kExifHeader;

// How far a decoder has got, told on the decoding thread, so that the rows
// can be used as they come: rows(0) once the image's size, layout, grey flag
// and the metadata before its pixels are set, before its pixels are
// allocated (the call may set raster.rowsHeld to have only a ring of the
// last rows held; see AllocateRows), then rows(n) as rows [0, n) are final.
// From rows(0) on the decoder changes nothing of the ImageFile but rows
// below those it has told of, and after rows(n) it writes no row from
// n + rowsAtOnce on before it tells again (the caller's wish, which a
// decoder may raise before rows(0) and the caller in it, so that rows are
// told in groups of as many bytes as the caller likes). The codecs that stream rows tell (not
// CMYK JPEG, whose rows are final only at the end, nor a TIFF of several
// pages, held whole); the others never call it. When a PNG holds metadata
// after its pixels, after gets all of its metadata, by rows(0) where it is
// called. rows(0) may refuse the picture by saying why in refusal: the
// decode then fails with it as its error.
struct DecodeProgress {
  std::function<void(std::int32_t rows)> rows;
  std::int32_t rowsAtOnce = 16;
  bool metadataAfterPixels = false;
  ImageMetadata after;
  std::string refusal;
  // Pictures whose rows are told may have this many pixels, when more than
  // the decoder's maxPixels: their caller may hold only some of the rows.
  std::uint64_t maxPixelsTold = 0;
  // Where the rows are not told (or not before the pixels are decoded),
  // told the metadata read before them, as far as the file has it there, so
  // that the picture may be refused without its pixels decoded: a refusal
  // returned ends the decode with it as its error. Codecs that tell rows say
  // it by rows(0) instead.
  std::function<std::string(const ImageMetadata&)> metadataRead;
  // 16-bit channels kept as they are (Raster::depth 16) where a still
  // picture's file has them; else they are made 8-bit by their high bytes,
  // with the kSixteenBitsNarrowed warning.
  bool sixteenBits = false;
  // When set, told of bytes of the file the decoder has read and will not
  // read again (or seldom), so that the caller may let them go: a mapped
  // file's pages are dropped. Bytes let go stay readable; it is a hint.
  std::function<void(std::span<const std::uint8_t> bytes)> passed;
};

// Tells progress, when it asks, of bytes passed.
inline void TellPassed(const DecodeProgress* progress, std::span<const std::uint8_t> bytes) {
  if (progress != nullptr && progress->passed && !bytes.empty()) progress->passed(bytes);
}

// The most pixels a decoder takes: maxPixels, or for a picture whose rows it
// tells, what progress allows.
inline std::uint64_t PixelsAllowed(std::uint64_t maxPixels, const DecodeProgress* progress,
                                   bool toldByRows) {
  return progress != nullptr && toldByRows && progress->maxPixelsTold > maxPixels
             ? progress->maxPixelsTold
             : maxPixels;
}

// Tells progress of rows(0): false, with the refusal in error, when refused.
inline bool StartRows(DecodeProgress& progress, std::string& error) {
  progress.rows(0);
  if (progress.refusal.empty()) return true;
  error = progress.refusal;
  return false;
}

// Tells progress, when it asks, of the metadata read before the pixels:
// false, with the refusal in error, when refused.
inline bool TellMetadata(const DecodeProgress* progress, const ImageMetadata& metadata,
                         std::string& error) {
  if (progress == nullptr || !progress->metadataRead) return true;
  std::string refusal = progress->metadataRead(metadata);
  if (refusal.empty()) return true;
  error = std::move(refusal);
  return false;
}

// How a TIFF's strips are compressed: LZW and deflate with the horizontal
// predictor, JPEG at EncodeOptions::jpegQuality (YCbCr 4:2:0 for colour).
enum class TiffCompression { None, Lzw, Deflate, Zstd, Jpeg };

// A colour JPEG's chroma sampling; Auto is 4:4:4 at quality 90 and above and
// 4:2:0 below.
enum class JpegSampling { Auto, Full444, Half422, Quarter420 };

// How outputs are written; each encoder reads the fields that concern it.
struct EncodeOptions {
  int jpegQuality = 92;    // 1 to 100, for JPEG, lossy WebP, JPEG XL, HEIF and AVIF
  bool lossless = false;   // WebP, JPEG XL, HEIF and AVIF
  int pngCompression = 6;  // deflate level, 0 to 9
  int threads = 1;         // for the encoders that use several
  // Where their bands run, when given: threads kept for many pictures.
  Executor* executor = nullptr;
  // When set, the encoder waits for each row to be final before it reads it
  // (row by row where the codec streams rows, else for all rows first).
  RowFeed* rows = nullptr;
  // When set, the encoders that can (BMP, PNG, JPEG and TIFF) put the
  // file's bytes into it as they are made, leaving in their out vector the
  // bytes not yet put: the file is what the sink got followed by out.
  // Failing to put bytes fails the encode with the sink's problem.
  ByteSink* sink = nullptr;
  // Red, green, blue under transparent pixels where the output has no alpha.
  std::array<std::uint8_t, 3> background = {255, 255, 255};
  TiffCompression tiffCompression = TiffCompression::Lzw;
  JpegSampling jpegSampling = JpegSampling::Auto;
  bool progressive = false;  // JPEG in progressive scans, in one pass
  // --png-palette auto: opaque PNG output whose pixels are the map's colours
  // alone is written with them as its palette.
  bool pngPalette = true;
  // --tiff-palette: the same for TIFF output, whose default stays RGB.
  bool tiffPalette = false;
  // When not empty, every pixel of the picture is one of these colours (red,
  // green, blue; at most 256, each once): an opaque PNG or TIFF that is not
  // grey is written with them as its palette (TIFF's JPEG compression
  // keeps RGB).
  std::vector<std::array<std::uint8_t, 3>> palette = {};
  // The same for each of ImageFile::pages in turn, where a TIFF is written
  // with them as its palettes.
  std::vector<std::vector<std::array<std::uint8_t, 3>>> pagePalettes = {};
};

}  // namespace monocolor
