// JPEG encoded in bands of whole MCU rows, each band one restart interval, so
// that the bands are coded on threads of their own and joined in order.
//
// Each band's pixels go through libjpeg on its own (colour conversion,
// downsampling, DCT, quantisation), exactly as in the whole picture, since a
// band starts on an MCU row and libjpeg pads only at the picture's edges; its
// blocks are kept as Huffman symbols and counted instead of being coded. Once
// every band is counted, one set of optimal tables is made from all the
// counts, and each band's symbols are coded with them.
#pragma once

#include <cstdio>  // before jpeglib.h
// clang-format off
#include <jpeglib.h>
#include <monocolor/executor.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace monocolor {

// The cut of a picture into bands: fixed by its size and MCU alone, so that
// the bytes never depend on the threads coding them.
struct JpegBandPlan {
  std::int32_t rows = 0;   // pixel rows a band; the last band may have fewer
  std::int32_t count = 0;  // bands
  // MCUs a band, the restart interval; 0 when one band holds the picture.
  std::uint32_t restartInterval = 0;
};

// mcuWidth and mcuHeight in pixels: 8 times the largest sampling factors.
JpegBandPlan PlanJpegBands(std::int32_t width, std::int32_t height, int mcuWidth, int mcuHeight);

using JpegSymbolCounts = std::array<std::uint64_t, 256>;

// How often each symbol of each Huffman table slot is coded.
struct JpegCounts {
  std::array<JpegSymbolCounts, NUM_HUFF_TBLS> dc{}, ac{};
  void Add(const JpegCounts& other);
};

// One band's blocks as Huffman symbols, each followed by its extra bits (a
// byte, or two, high first, for more than 8), and their counts.
struct JpegBandSymbols {
  // Grown without being zeroed, so that room not yet written takes no
  // memory.
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0, used = 0;
  std::uint64_t mcus = 0;
  JpegCounts counts;
};

// After jpeg_start_compress, sends cinfo's quantised blocks to band instead
// of libjpeg's Huffman coder, from the first MCU on. band must outlive the
// compression; a band starts a restart interval (its DC predictions at 0).
void RecordJpegSymbols(jpeg_compress_struct& cinfo, JpegBandSymbols& band);

// Has cinfo write its markers nowhere: a band's own are not wanted.
void DiscardJpegOutput(jpeg_compress_struct& cinfo);

// The optimal table for counts with codes of at most 16 bits, the symbols'
// code lengths found as JPEG's Annex K.2 does, and the longest limited as
// K.3 does; no code is all 1 bits. Counts of nothing make an empty table.
void OptimalHuffmanTable(const JpegSymbolCounts& counts, JHUFF_TBL& table);

// Which table slots the blocks of an MCU are coded with, block by block.
struct JpegMcuTables {
  std::array<int, C_MAX_BLOCKS_IN_MCU> dc{}, ac{};
  int blocks = 0;
};
JpegMcuTables McuTablesOf(const jpeg_compress_struct& cinfo);

// Appends band's entropy-coded segment, coded with the tables in the slots
// (those the MCU uses must be set), padded to a byte with 1 bits, then the
// marker RSTn when restart is n from 0 to 7 (none when -1).
void AppendJpegBand(const JpegBandSymbols& band, const JpegMcuTables& mcu,
                    std::span<const JHUFF_TBL* const> dcTables,
                    std::span<const JHUFF_TBL* const> acTables, int restart,
                    std::vector<std::uint8_t>& out);

// Runs work(band, worker) for bands 0 to count - 1 on up to threads threads,
// each band on whichever thread asks next (worker 0 is the calling thread);
// the work stops at the first false. False when any was. The threads are
// executor's when given, else started for the call.
bool ForEachJpegBand(std::int32_t count, int threads,
                     const std::function<bool(std::int32_t band, int worker)>& work,
                     Executor* executor = nullptr);

// Decodes a sequential Huffman-coded JPEG of one or three components (grey,
// YCbCr or RGB) in bands, on up to threads threads, each band a libjpeg
// decode of its own from a stream made of the headers and a band's height:
// the same pixels as one decode of the file. Where the file's restart
// intervals are whole MCU rows, the stream holds a band's intervals (with
// the interval above and below it where chroma is subsampled vertically,
// which libjpeg's upsampling reads); without restarts, the coded data is
// parsed in chunks on the threads first, and each band's blocks are handed
// to libjpeg in place of its Huffman decoder. Rows go to pixels, stride
// bytes apart, RGB (grey widened) as DecodeJpeg writes them, row y at y or,
// with rowsHeld, in a ring of that many at y % rowsHeld; told(n), under a
// lock, each time rows [0, n) are final, n growing. No row from n +
// JpegBandRowsAhead on is written before told(n) returns.
//
// The file's bytes are told passed(bytes), front to back, once no band
// left reads them: with restarts, as each turn of bands is done; without,
// as they are read, once to count the coded data and then a window of
// chunks at a time. Bytes let go so are read again should the decode fail.
//
// Without restarts, the chunks hold chunkBytes of coded data each, or,
// when 0, as many as suit the threads and the file; small ones cut a small
// file in many (the tests and the fuzzer's).
//
// False when the file is anything else or too small to share, or a band
// would not decode, or the ring holds fewer rows than that, or, without
// restarts, the parse in chunks cannot show its MCUs to be the file's own
// from the first bit to the last, each of codes its tables have: the caller
// then decodes it as usual (rows told were final; they may be written
// again).
using JpegPassed = std::function<void(std::span<const std::uint8_t> bytes)>;
bool DecodeJpegInBands(std::span<const std::uint8_t> file, std::uint8_t* pixels,
                       std::ptrdiff_t stride, int threads,
                       const std::function<void(std::int32_t rows)>& told,
                       std::int32_t rowsHeld = 0, std::size_t chunkBytes = 0,
                       const JpegPassed& passed = {});

// The bytes of RGB rows a decode in bands writes past those told, at most,
// where two bands a thread would be more (two bands always): as measured,
// enough for the bands to keep every thread busy at 200 Mpixels.
inline constexpr std::int64_t kJpegBandAheadBytes = std::int64_t{32} << 20;

// The rows past those told of that a decode in bands on threads threads
// writes: a ring must hold them. 0 when the file's headers are not of one
// the bands decode.
std::int32_t JpegBandRowsAhead(std::span<const std::uint8_t> file, int threads);

}  // namespace monocolor
