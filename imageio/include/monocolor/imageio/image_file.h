// Image files, recognised by their content: the table of the codecs built
// here, and reading and writing through it.
#pragma once

#include <monocolor/imageio/image.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor {

// What of ImageMetadata a format's files hold when we write them.
struct MetadataHeld {
  bool icc, exif, xmp, resolution;
  bool text;                  // PNG text chunks, all keywords
  bool comments;              // JPEG comments (and PNG "Comment" text)
  std::size_t exifBytes = 0;  // the most EXIF bytes a file holds; 0: no bound
};

// One codec: each codec file offers one, and the table lists those built.
struct Codec {
  FileFormat format;
  std::string_view name;                         // "jpeg", as --format takes it
  std::string_view label;                        // "JPEG", as messages write it
  std::span<const std::string_view> extensions;  // "jpg", "jpeg", ...: the usual one first
  // Whether a file's first bytes (64 are enough) are this format's.
  bool (*sniff)(std::span<const std::uint8_t> head);
  // The pixels the file's header declares, read from as many of its first
  // bytes as head holds; 0 when they do not say. For planning, not trusted.
  std::uint64_t (*headerPixels)(std::span<const std::uint8_t> head);
  // Fails with a short description of the problem in error; an image of more
  // than maxPixels pixels is refused before its pixels are allocated. Codecs
  // that stream rows tell of them through progress; threads is how many the
  // decoder may use, which never changes the pixels.
  bool (*decode)(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                 std::string& error, DecodeProgress* progress, int threads);
  bool (*encode)(const ImageFile& image, const EncodeOptions& options,
                 std::vector<std::uint8_t>& out, std::string& error);
  // The decoder tells of its rows as they come and the encoder takes them
  // so (EncodeOptions::rows).
  bool streamsRows;
  bool alpha;  // its files keep alpha
  bool grey;   // it writes a grey form for grey pictures
  MetadataHeld holds;
  std::int32_t maxSide;  // the widest and tallest picture its files hold
  // Where the encoder takes rows as they come: the most rows of image it
  // reads at once written with options (on options.threads threads), from
  // the oldest it has not released to the newest it waits for, so that a
  // ring of them is enough.
  std::int32_t (*rowsInFlight)(const ImageFile& image, const EncodeOptions& options);
  // Where the file may be an animation: its frames, counted from its chunks
  // without decoding them, each held whole once decoded.
  std::uint64_t (*framesHeld)(std::span<const std::uint8_t> file);
  bool frames;       // its files hold an animation: others get one frame a file
  bool pages;        // its files hold pages: others get one page a file
  bool sixteenBits;  // its files can keep 16 bits a channel: others get 8
  // Where 8 bits a channel is all that options leave it (TIFF's JPEG
  // compression), why, in words; null where nothing does.
  const char* (*eightBitsBy)(const EncodeOptions& options) = nullptr;
  // Whether options ask for a palette of the picture's colours where they
  // are few and it is opaque (PNG's --png-palette auto, TIFF's
  // --tiff-palette); null for a format of no palettes.
  bool (*palette)(const EncodeOptions& options) = nullptr;
  // The decoder tells of the file's bytes as it passes them, front to back
  // (DecodeProgress::passed): a file mapped is held a few windows at a time,
  // not whole.
  bool passesInput = false;
};

// Whether output in format, written with options, keeps 16 bits a channel.
bool KeepsSixteenBits(FileFormat format, const EncodeOptions& options);

// The codecs built here, in the order messages list them.
std::span<const Codec* const> Codecs();
const Codec& CodecOf(FileFormat format);
std::string_view FormatName(FileFormat format);
// A format by its name or one of its extensions, in any case ("tiff", "TIF").
std::optional<FileFormat> FormatOfName(std::string_view name);
// "bmp, png, jpeg, tiff or webp": the names --format takes.
std::string FormatNameList();
// "BMP, PNG, JPEG, TIFF or WebP", for messages; last joins the last two;
// which, when given, keeps only the formats it is true of.
std::string FormatList(std::string_view last = "or", bool (*which)(const Codec&) = nullptr);

std::optional<FileFormat> DetectFormat(std::span<const std::uint8_t> file);
// The pixels a file's first bytes declare, whatever its format; 0 when they
// do not say.
std::uint64_t HeaderPixels(std::span<const std::uint8_t> head);
// The pictures a file holds that are held at once when it is decoded: an
// animation's frames, counted from its chunks without decoding them; 1 for
// a still picture or a format of no animations.
std::uint64_t FramesHeld(std::span<const std::uint8_t> file);
// A file name's extension without the dot ("tif"); empty when it has none.
std::string_view ExtensionOf(std::string_view path);
// The format a file name's extension names, if it names one.
std::optional<FileFormat> FormatOfPath(std::string_view path);

// What of metadata a file in format cannot hold, one phrase each ("2 text
// chunks", "EXIF of 70000 bytes (JPEG holds 65527)"); empty when all of it is
// written.
std::vector<std::string> LeftOutOf(const ImageMetadata& metadata, FileFormat format);

// Decodes whatever format the bytes are, filling in the resolution from the
// EXIF where the file states none of its own.
bool DecodeImageFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error, DecodeProgress* progress = nullptr, int threads = 1);
bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error);

}  // namespace monocolor
