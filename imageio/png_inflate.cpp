// The chunks are walked as libspng walks them, so that each fault is found
// where it would have found it and named by its code.
#include "png_inflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bytes.h"
#include "png_unfilter.h"

namespace monocolor {
namespace {

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return crc32_gzip_refl(crc, data, size);
}

// The IDAT chunks in order. A chunk never spans two of the pieces: each
// piece starts where a chunk does and holds whole chunks but the last.
struct IdatChunks {
  std::span<const std::span<const std::uint8_t>> pieces;
  std::size_t piece = 0, offset = 0;
  // The current chunk: its type and data, whether the data went to the
  // inflater and whether its CRC was read.
  std::span<const std::uint8_t> type, data;
  bool isIdat = false, fed = false, crcRead = false;
  bool started = false;  // the inflater has had the stream's first byte
};

// The next n bytes where they lie in one piece; empty when the stream ends
// first.
std::span<const std::uint8_t> Take(IdatChunks& in, std::size_t n) {
  while (in.piece < in.pieces.size() && in.offset == in.pieces[in.piece].size())
    ++in.piece, in.offset = 0;
  if (in.piece == in.pieces.size() || in.pieces[in.piece].size() - in.offset < n) return {};
  const std::span<const std::uint8_t> bytes = in.pieces[in.piece].subspan(in.offset, n);
  in.offset += n;
  return bytes;
}

// Reads the next chunk's header and, for an IDAT, its data.
int NextChunk(IdatChunks& in) {
  constexpr std::uint32_t kMaxLength = 0x7FFFFFFF;
  const std::span<const std::uint8_t> header = Take(in, 8);
  if (header.empty()) return SPNG_IO_EOF;
  const std::uint32_t length = LoadBe32(header.data());
  if (length > kMaxLength) return SPNG_ECHUNK_STDLEN;
  in.type = header.subspan(4);
  in.isIdat = std::memcmp(in.type.data(), "IDAT", 4) == 0;
  in.fed = in.crcRead = false;
  if (!in.isIdat) return 0;
  in.data = Take(in, length);
  return in.data.size() == length ? 0 : SPNG_IO_EOF;
}

// Checks the current chunk's CRC, once; past the last row a CRC cut off is
// not a fault, so that a file cut just after its image data keeps its
// picture.
int CheckCrc(IdatChunks& in, bool beforeLastRow) {
  if (in.crcRead) return 0;
  const std::span<const std::uint8_t> crc = Take(in, 4);
  in.crcRead = true;
  if (crc.empty()) return beforeLastRow ? SPNG_IO_EOF : 0;
  const std::uint32_t actual = Crc(Crc(0, in.type.data(), 4), in.data.data(), in.data.size());
  return actual == LoadBe32(crc.data()) ? 0 : SPNG_ECHUNK_CRC;
}

// Finds the first IDAT, past the signature and the chunks libspng read.
int FirstIdat(IdatChunks& in) {
  if (Take(in, 8).empty()) return SPNG_IO_EOF;
  for (;;) {
    const std::span<const std::uint8_t> header = Take(in, 8);
    if (header.empty()) return SPNG_IO_EOF;
    if (std::memcmp(header.data() + 4, "IDAT", 4) == 0) {
      in.offset -= 8;
      return NextChunk(in);
    }
    if (Take(in, std::size_t{LoadBe32(header.data())} + 4).empty()) return SPNG_IO_EOF;
  }
}

// Gives the inflater the next of the image data, from whichever IDAT chunk
// holds it; the chunks it passes are checked. Before the last row the
// sequence must go on; after it, a fault ends it.
int Feed(IdatChunks& in, inflate_state& z, bool beforeLastRow) {
  while (in.fed || in.data.empty()) {
    if (int e = CheckCrc(in, beforeLastRow)) return e;
    if (int e = NextChunk(in)) return e;
    if (!in.isIdat) return SPNG_EIDAT_TOO_SHORT;
  }
  if (!in.started) {
    // A zlib stream names its window: distances past it are faults, as
    // zlib finds them.
    const unsigned window = in.data[0] >> 4;
    if (window < 7) z.hist_bits = window + 8;
    in.started = true;
  }
  z.next_in = const_cast<std::uint8_t*>(in.data.data());
  z.avail_in = static_cast<std::uint32_t>(in.data.size());
  in.fed = true;
  return 0;
}

// After the last row: the stream's end and its Adler-32 where they follow,
// the CRC of each IDAT chunk read. A stream that goes on past the rows, or
// stops unended, costs nothing more: libspng leaves it so.
int CheckEnd(IdatChunks& in, inflate_state& z) {
  std::uint8_t rest[64];
  while (z.block_state != ISAL_BLOCK_FINISH) {
    if (z.avail_in == 0) {
      const int e = Feed(in, z, false);
      if (e == SPNG_ECHUNK_CRC) return e;
      if (e != 0) return 0;
    }
    z.next_out = rest;
    z.avail_out = sizeof rest;
    const std::uint32_t before = z.avail_in;
    const int e = isal_inflate(&z);
    if (e == ISAL_INCORRECT_CHECKSUM) return SPNG_EIDAT_STREAM;
    if (e != ISAL_DECOMP_OK || z.avail_out != sizeof rest ||
        (z.avail_in == before && z.block_state != ISAL_BLOCK_FINISH))
      break;
  }
  return CheckCrc(in, false);
}

}  // namespace

int InflatePngRows(std::span<const std::span<const std::uint8_t>> stream, std::size_t rowBytes,
                   unsigned bytesPerPixel, std::uint32_t height, const PngRowSink& sink) {
  // Rows in windows of about this many bytes: enough that ISA-L writes
  // straight into them, few enough to stay in cache.
  constexpr std::size_t kWindowBytes = 256u << 10;
  const std::size_t scanline = rowBytes + 1;  // the filter byte first
  const std::size_t windowRows = std::clamp<std::size_t>(kWindowBytes / scanline, 1, height);
  if (scanline > UINT32_MAX / windowRows) return SPNG_EOVERFLOW;
  std::vector<std::uint8_t> window, zeros;
  auto z = std::make_unique<inflate_state>();
  try {
    window.resize(windowRows * scanline);
    zeros.resize(rowBytes);
  } catch (const std::bad_alloc&) {
    return SPNG_EMEM;
  }
  isal_inflate_init(z.get());
  z->crc_flag = ISAL_ZLIB;

  IdatChunks in;
  in.pieces = stream;
  if (int e = FirstIdat(in)) return e;
  const std::uint8_t* prev = zeros.data();
  // The chunks lie in the file in order: from the first data byte to the
  // inflater's next are passed.
  const std::uint8_t* unpassed = in.data.data();
  for (std::uint32_t y = 0; y < height;) {
    const std::size_t want = std::min<std::size_t>(windowRows, height - y) * scanline;
    z->next_out = window.data();
    z->avail_out = static_cast<std::uint32_t>(want);
    int fault = 0;
    while (z->avail_out > 0 && fault == 0) {
      if (z->block_state == ISAL_BLOCK_FINISH) {
        fault = SPNG_EIDAT_TOO_SHORT;
      } else if (z->avail_in == 0) {
        fault = Feed(in, *z, true);
      } else {
        const std::uint64_t before = std::uint64_t{z->avail_in} + z->avail_out;
        if (isal_inflate(z.get()) != ISAL_DECOMP_OK ||
            std::uint64_t{z->avail_in} + z->avail_out == before)
          fault = SPNG_EIDAT_STREAM;
      }
    }
    // The rows the window holds whole, then the filter byte of the one cut
    // short: a bad filter is found before a fault further on, as row by row.
    const std::size_t filled = want - z->avail_out;
    std::size_t at = 0;
    for (; filled - at >= scanline; at += scanline, ++y) {
      const std::uint8_t* row = window.data() + at;
      if (row[0] > 4) return SPNG_EFILTER;
      std::uint8_t* out = sink.target(static_cast<std::int32_t>(y));
      UnfilterPngRow(row[0], row + 1, prev, out, rowBytes, bytesPerPixel);
      prev = sink.done(static_cast<std::int32_t>(y));
    }
    if (fault != 0) return at < filled && window[at] > 4 ? SPNG_EFILTER : fault;
    if (sink.passed && z->next_in > unpassed) {
      sink.passed({unpassed, z->next_in});
      unpassed = z->next_in;
    }
  }
  return CheckEnd(in, *z);
}

}  // namespace monocolor
