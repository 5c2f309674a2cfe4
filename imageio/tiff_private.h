// What the TIFF codec's files share: the memory libtiff reads from or
// writes into, its handles, the budget of a decoding, the threads' lanes of
// the block decoder, and the entry points of each file. Private to imageio.
#pragma once

#include <monocolor/imageio/image_file.h>
#include <tiffio.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exif_block.h"

namespace monocolor::tiff_detail {

// libtiff's largest single allocation: far above any sane strip or tile.
inline constexpr tmsize_t kMaxAllocation = tmsize_t{256} << 20;

// The file libtiff reads from or writes into; a decoder never writes.
struct Memory {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::vector<std::uint8_t>* out = nullptr;
  std::uint64_t pos = 0;
  std::uint64_t read = 0;  // bytes handed to libtiff so far
  // Where given, told of the bytes handed to libtiff, which copies them
  // (DecodeProgress::passed); called from every lane's thread.
  const std::function<void(std::span<const std::uint8_t>)>* passed = nullptr;
  // Writing into a sink, instead of out (EncodeOptions::sink).
  ByteSink* sink = nullptr;
  // Writing into out, the offset of its first byte: those before were let
  // go (a scratch file's strips taken), and writes there are dropped.
  std::uint64_t base = 0;
};

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

// A handle over memory in mode ("rm", "w"), libtiff's first error into
// message; null when libtiff cannot open it.
Tiff Open(Memory& memory, const char* mode, std::string& message);

// What of libtiff's message is a plain statement, without where it
// happened and without its apologies; empty when nothing plain is left.
std::string Plain(const std::string& message);

// error as what, with libtiff's message after it where it says something
// plain; always false.
bool Fail(std::string& error, const std::string& what, const std::string& message);

// a * b into product; false when it overflows.
inline bool Multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  return !__builtin_mul_overflow(a, b, &product);
}

// The blocks of block that cover length.
inline std::uint64_t Blocks(std::uint64_t length, std::uint64_t block) {
  return length / block + (length % block != 0);
}

// What decoding may cost and has cost: the bytes libtiff was asked to decode
// and the bytes of the file its decoding of strips or tiles read.
struct Budget {
  std::uint64_t decoded = 0, decodable = 0;
  std::uint64_t read = 0, readable = 0;
};

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* img) const {
    TIFFRGBAImageEnd(img);
    delete img;
  }
};

// One thread's libtiff handle over the file, with what it decodes into: the
// caller's handle for the first thread, one of its own for each other, since
// a handle holds the place it reads at and the codec's state.
struct Lane {
  TIFF* tif = nullptr;
  Memory* memory = nullptr;
  std::string* message = nullptr;
  Memory ownMemory;
  std::string ownMessage;
  Tiff own;
  bool unusable = false;  // its handle could not be opened or readied
  std::vector<std::uint8_t> block;
  std::vector<std::uint8_t> codes;  // a block's bytes as stored, for our own decoders
  std::vector<std::uint32_t> band;
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> rgba;
  std::uint64_t decoded = 0;  // bytes libtiff was asked to decode through it
  // The first block it could not decode, and why; a lane takes no block after.
  std::uint64_t failed = UINT64_MAX;
  std::string why;
  std::exception_ptr thrown;
};

// The strips, tiles or bands of a picture, numbered in the order one thread
// decodes them: the bytes libtiff decodes for each, what a lane holds to
// decode them and readying it, and the decoding of one into the picture
// (false with the reason).
struct Decoding {
  std::uint64_t count = 0;
  std::function<std::uint64_t(TIFF*, std::uint64_t)> cost;
  std::uint64_t laneBytes = 0;
  std::function<bool(Lane&, std::string&)> ready;
  std::function<bool(Lane&, std::uint64_t, std::string&)> decode;
  // Where rows are told as they come: the rows final once the first n
  // blocks are, and whom to tell.
  std::function<std::int32_t(std::uint64_t)> rowsAfter;
  DecodeProgress* progress = nullptr;
};

// Blocks decoded on up to threads threads, first already readied, with the
// outcome one thread decoding them in order has: the error of the first
// block that fails, the budget passed at the block that passes it. Each
// thread takes the next block not taken and stops once any block has failed
// or the bytes read pass the budget, so that the blocks taken are always the
// first ones and those past the failure few.
bool DecodeBlocks(Lane& first, const Decoding& blocks, int threads, std::uint64_t pictureBytes,
                  Budget& budget, std::string& error);

// Every page of file into out, the first's picture and the others' in
// out.pages, within budget and maxPixels; see tiff_read.cpp.
bool Decode(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
            std::string& error, Budget& budget, int threads, DecodeProgress* progress);

// The EXIF block of the page tif is at, from what libtiff read of it.
std::vector<std::uint8_t> ExifOf(TIFF* tif);
// The EXIF block's directories and text tags into the file libtiff writes;
// see tiff_exif.cpp.
bool WriteExifIfds(TIFF* tif, const ExifData* data, std::uint64_t (&offsets)[2], bool& created);
bool WriteExifDirectories(TIFF* tif, const ExifData* data);
void WriteExifTextTags(TIFF* tif, const ExifData* data);

// The encoder's rows per strip, and one page written; see tiff_write.cpp.
std::uint32_t StripRows(const ImageFile& image, const EncodeOptions& options);
bool WritePage(TIFF* t, const ImageFile& image, const EncodeOptions& options, tdir_t page,
               std::string& message, std::string& error);

}  // namespace monocolor::tiff_detail
