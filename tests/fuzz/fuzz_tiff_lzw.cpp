// libFuzzer target for TIFF's LZW: the first two bytes choose how many bytes
// a strip decodes to, the rest are its codes. Our decoder must give the
// bytes libtiff's gives, or fail where it fails (the old codes are
// libtiff's alone), reading and writing nothing outside; and our encoder's
// codes for the same bytes must decode to them, in ours and in libtiff's.
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tiff_lzw.h"

namespace {

using monocolor::tiff_detail::DecodeLzw;
using monocolor::tiff_detail::LzwDecoded;
using Bytes = std::vector<std::uint8_t>;

// libtiff's decoding of codes, as the one strip of a grey picture of one row
// size bytes wide, in a file of memory: whether it gives them all, into out.
bool LibtiffDecodes(std::span<const std::uint8_t> codes, std::size_t size, Bytes& out) {
  const int fd = ::memfd_create("lzw", MFD_CLOEXEC);
  if (fd < 0) __builtin_trap();
  TIFF* tif = TIFFFdOpen(::dup(fd), "lzw", "w");
  if (tif == nullptr) __builtin_trap();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(size));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(codes.data()),
                    static_cast<tmsize_t>(codes.size()));
  TIFFClose(tif);
  ::lseek(fd, 0, SEEK_SET);
  tif = TIFFFdOpen(::dup(fd), "lzw", "r");
  ::close(fd);
  if (tif == nullptr) return false;
  out.assign(size, 0);
  const tmsize_t got = TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(size));
  TIFFClose(tif);
  return got == static_cast<tmsize_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The codes are damaged on purpose: libtiff need not say so.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t bytes = 1 + (data[0] | std::size_t{data[1]} << 8);
  const std::span<const std::uint8_t> codes(data + 2, size - 2);
  // Exactly the bytes asked for, so that the sanitizers see a write past them.
  Bytes ours(bytes), theirs;
  const LzwDecoded result = DecodeLzw(codes, ours);
  if (result != LzwDecoded::OldStyle) {
    const bool decoded = LibtiffDecodes(codes, bytes, theirs);
    if (decoded != (result == LzwDecoded::Whole)) __builtin_trap();
    if (decoded && ours != theirs) __builtin_trap();
  }
  monocolor::tiff_detail::LzwEncoder encoder;
  Bytes encoded, back(codes.size());
  encoder.Encode(codes, encoded);
  if (DecodeLzw(encoded, back) != LzwDecoded::Whole ||
      !std::equal(back.begin(), back.end(), codes.begin()))
    __builtin_trap();
  if (!LibtiffDecodes(encoded, codes.size(), theirs) || theirs != back) __builtin_trap();
  return 0;
}
