// The band encoder's own parts: the cut, the symbols kept in place of
// libjpeg's Huffman coding, the tables and the coding of each band. Its
// Huffman coder is taken out through libjpeg's module interface, which
// Debian ships for this (jpegint.h).
#define JPEG_INTERNALS
#include "jpeg_bands.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace monocolor {
namespace {

// Pixels a band: small enough that every thread gets bands of a 24 Mpixel
// picture several times over, large enough that restarts cost nothing worth
// counting.
constexpr std::int64_t kBandPixels = std::int64_t{1} << 18;

// The most bytes one block's symbols take: the DC symbol and 63 AC symbols
// with two bytes of extra bits each, and the runs of 16 zeros between.
constexpr std::size_t kBlockSymbolBytes = 3 + 63 * 3 + 4;

// The number of bits of |v|: the size category of a coefficient or a
// difference.
int SizeOf(int v) { return std::bit_width(static_cast<unsigned>(v < 0 ? -v : v)); }

struct SymbolRecorder {
  jpeg_entropy_encoder pub;  // first: libjpeg's pointer to it is ours
  JpegBandSymbols* band;
  int lastDc[MAX_COMPS_IN_SCAN];
  std::uint8_t zigzagOf[DCTSIZE2];  // a coefficient's place in zigzag order
};

// The symbol and extra bits of a value of size category size, after at.
std::uint8_t* PutExtraBits(int v, int size, std::uint8_t* at) {
  const auto bits = static_cast<unsigned>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
  if (size > 8) *at++ = static_cast<std::uint8_t>(bits >> 8);
  *at++ = static_cast<std::uint8_t>(bits);
  return at;
}

// Bit k set where coefficient k (in natural order) is not 0.
std::uint64_t NonzeroBits(const JCOEF* c) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < DCTSIZE2; k += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
    bits |= std::uint64_t{static_cast<std::uint16_t>(~_mm_movemask_epi8(zeros))} << k;
  }
#else
  for (int k = 0; k < DCTSIZE2; ++k) bits |= std::uint64_t{c[k] != 0} << k;
#endif
  return bits;
}

void StartNothing(j_compress_ptr, boolean) {}
void FinishNothing(j_compress_ptr) {}

boolean RecordMcu(j_compress_ptr cinfo, JBLOCKROW* mcu) {
  auto* recorder = reinterpret_cast<SymbolRecorder*>(cinfo->entropy);
  JpegBandSymbols& band = *recorder->band;
  const std::size_t most = kBlockSymbolBytes * static_cast<std::size_t>(cinfo->blocks_in_MCU);
  if (band.size - band.used < most) {
    const std::size_t size = std::max(2 * band.size, band.used + most);
    std::uint8_t* grown = new (std::nothrow) std::uint8_t[size];
    if (grown == nullptr) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    if (band.used > 0) std::memcpy(grown, band.bytes.get(), band.used);
    band.bytes.reset(grown);
    band.size = size;
  }
  std::uint8_t* at = band.bytes.get() + band.used;
  for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
    const int c = cinfo->MCU_membership[b];
    const jpeg_component_info& component = *cinfo->cur_comp_info[c];
    JpegSymbolCounts& dcCounts = band.counts.dc[static_cast<std::size_t>(component.dc_tbl_no)];
    JpegSymbolCounts& acCounts = band.counts.ac[static_cast<std::size_t>(component.ac_tbl_no)];
    const JCOEF* block = mcu[b][0];
    const int diff = block[0] - recorder->lastDc[c];
    recorder->lastDc[c] = block[0];
    const int dcSize = SizeOf(diff);
    if (dcSize > 11) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
    *at++ = static_cast<std::uint8_t>(dcSize);
    ++dcCounts[static_cast<std::size_t>(dcSize)];
    if (dcSize > 0) at = PutExtraBits(diff, dcSize, at);
    // A bit for each AC coefficient that is not 0, in zigzag order, so that
    // the runs of zeros between cost nothing.
    std::uint64_t nonzero = 0;
    for (std::uint64_t natural = NonzeroBits(block) & ~std::uint64_t{1}; natural != 0;
         natural &= natural - 1)
      nonzero |= std::uint64_t{1} << recorder->zigzagOf[std::countr_zero(natural)];
    int last = 0;
    for (; nonzero != 0; nonzero &= nonzero - 1) {
      const int k = std::countr_zero(nonzero);
      int run = k - last - 1;
      last = k;
      for (; run > 15; run -= 16) {
        *at++ = 0xF0;
        ++acCounts[0xF0];
      }
      const int v = block[jpeg_natural_order[k]];
      const int size = SizeOf(v);
      if (size > 10) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
      const auto symbol = static_cast<std::uint8_t>(run << 4 | size);
      *at++ = symbol;
      ++acCounts[symbol];
      at = PutExtraBits(v, size, at);
    }
    if (last != DCTSIZE2 - 1) {
      *at++ = 0x00;  // end of block
      ++acCounts[0x00];
    }
  }
  band.used = static_cast<std::size_t>(at - band.bytes.get());
  ++band.mcus;
  return TRUE;
}

struct Discard {
  jpeg_destination_mgr pub;  // first: libjpeg's pointer to it is ours
  JOCTET buffer[512];
};

void StartDiscarding(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Discard*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = sizeof d->buffer;
}
boolean DiscardMore(j_compress_ptr cinfo) {
  StartDiscarding(cinfo);
  return TRUE;
}
void EndDiscarding(j_compress_ptr) {}

// A Huffman code: each symbol's code and its length in bits (Annex C).
struct Code {
  std::array<std::uint16_t, 256> code{};
  std::array<std::uint8_t, 256> length{};
};

Code CodeOf(const JHUFF_TBL& table) {
  Code c;
  unsigned next = 0;
  int at = 0;
  for (int length = 1; length <= 16; ++length, next <<= 1)
    for (int i = 0; i < table.bits[length]; ++i, ++next, ++at) {
      c.code[table.huffval[at]] = static_cast<std::uint16_t>(next);
      c.length[table.huffval[at]] = static_cast<std::uint8_t>(length);
    }
  return c;
}

// Bits out, most significant first, each 0xFF byte followed by a 0 byte.
// Room is made by the caller before each block.
struct BitWriter {
  std::uint8_t* at;
  std::uint64_t pending = 0;
  int count = 0;  // bits pending, fewer than 32 between calls

  void Byte(std::uint8_t b) {
    *at++ = b;
    if (b == 0xFF) *at++ = 0;
  }
  // bits holds at most 27 bits.
  void Put(std::uint32_t bits, int n) {
    pending = pending << n | bits;
    count += n;
    if (count < 32) return;
    count -= 32;
    const auto word = static_cast<std::uint32_t>(pending >> count);
    // Four bytes at once unless one of them is 0xFF (a 0 byte of ~word).
    if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
      at[0] = static_cast<std::uint8_t>(word >> 24);
      at[1] = static_cast<std::uint8_t>(word >> 16);
      at[2] = static_cast<std::uint8_t>(word >> 8);
      at[3] = static_cast<std::uint8_t>(word);
      at += 4;
    } else {
      for (int shift = 24; shift >= 0; shift -= 8) Byte(static_cast<std::uint8_t>(word >> shift));
    }
  }
  // Pads the last byte with 1 bits and writes what is pending.
  void Flush() {
    const int pad = (8 - count % 8) % 8;
    pending = pending << pad | ((1u << pad) - 1);
    count += pad;
    for (; count > 0; count -= 8) Byte(static_cast<std::uint8_t>(pending >> (count - 8)));
  }
};

}  // namespace

JpegBandPlan PlanJpegBands(std::int32_t width, std::int32_t height, int mcuWidth, int mcuHeight) {
  if (width < 1 || height < 1 || mcuWidth < 1 || mcuHeight < 1) return {};
  const std::int64_t mcusPerRow = (std::int64_t{width} + mcuWidth - 1) / mcuWidth;
  const std::int64_t mcuRows = (std::int64_t{height} + mcuHeight - 1) / mcuHeight;
  // The restart interval has 16 bits.
  const std::int64_t mostRows = std::max<std::int64_t>(1, 65535 / mcusPerRow);
  const std::int64_t wanted =
      (kBandPixels + std::int64_t{width} * mcuHeight / 2) / (std::int64_t{width} * mcuHeight);
  const std::int64_t rowsPerBand = std::clamp<std::int64_t>(wanted, 1, mostRows);
  if (rowsPerBand >= mcuRows) return {height, 1, 0};
  return {static_cast<std::int32_t>(rowsPerBand * mcuHeight),
          static_cast<std::int32_t>((mcuRows + rowsPerBand - 1) / rowsPerBand),
          static_cast<std::uint32_t>(rowsPerBand * mcusPerRow)};
}

void JpegCounts::Add(const JpegCounts& other) {
  for (std::size_t t = 0; t < dc.size(); ++t)
    for (std::size_t s = 0; s < 256; ++s) {
      dc[t][s] += other.dc[t][s];
      ac[t][s] += other.ac[t][s];
    }
}

void RecordJpegSymbols(jpeg_compress_struct& cinfo, JpegBandSymbols& band) {
  auto* recorder = static_cast<SymbolRecorder*>((*cinfo.mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, sizeof(SymbolRecorder)));
  recorder->pub = {StartNothing, RecordMcu, FinishNothing};
  recorder->band = &band;
  std::fill(std::begin(recorder->lastDc), std::end(recorder->lastDc), 0);
  for (int k = 0; k < DCTSIZE2; ++k)
    recorder->zigzagOf[jpeg_natural_order[k]] = static_cast<std::uint8_t>(k);
  cinfo.entropy = &recorder->pub;
}

void DiscardJpegOutput(jpeg_compress_struct& cinfo) {
  auto* d = static_cast<Discard*>((*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                            JPOOL_PERMANENT, sizeof(Discard)));
  d->pub.init_destination = StartDiscarding;
  d->pub.empty_output_buffer = DiscardMore;
  d->pub.term_destination = EndDiscarding;
  cinfo.dest = &d->pub;
}

void OptimalHuffmanTable(const JpegSymbolCounts& counts, JHUFF_TBL& table) {
  // Symbol 256 is reserved, counted once, so that no code is all 1 bits;
  // its code is the longest and is dropped at the end.
  constexpr int kSymbols = 257;
  std::array<std::uint64_t, kSymbols> freq{};
  std::copy(counts.begin(), counts.end(), freq.begin());
  freq[256] = 1;
  std::array<int, kSymbols> codeSize{}, others;
  others.fill(-1);
  // Joins the two least frequent trees until one is left; ties take the
  // higher symbol.
  for (;;) {
    int c1 = -1, c2 = -1;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] != 0 && (c1 < 0 || freq[i] <= freq[c1])) c1 = i;
    for (int i = 0; i < kSymbols; ++i)
      if (freq[i] != 0 && i != c1 && (c2 < 0 || freq[i] <= freq[c2])) c2 = i;
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    for (++codeSize[c1]; others[c1] >= 0; ++codeSize[c1]) c1 = others[c1];
    others[c1] = c2;
    for (++codeSize[c2]; others[c2] >= 0; ++codeSize[c2]) c2 = others[c2];
  }
  std::array<int, kSymbols + 1> bits{};
  for (int i = 0; i < kSymbols; ++i) ++bits[codeSize[i]];
  bits[0] = 0;
  // Codes longer than 16 bits: a pair of them becomes one code a bit
  // shorter and one from a shorter length is made a bit longer, twice.
  for (int i = kSymbols; i > 16; --i)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  if (longest > 0) --bits[longest];  // the reserved symbol's code
  std::fill(std::begin(table.bits), std::end(table.bits), 0);
  for (int i = 1; i <= 16; ++i) table.bits[i] = static_cast<UINT8>(bits[i]);
  // The symbols by code length, then by value; symbols whose lengths were
  // limited keep their order.
  int at = 0;
  for (int length = 1; length <= kSymbols; ++length)
    for (int s = 0; s < 256; ++s)
      if (codeSize[s] == length) table.huffval[at++] = static_cast<UINT8>(s);
  table.sent_table = FALSE;
}

JpegMcuTables McuTablesOf(const jpeg_compress_struct& cinfo) {
  JpegMcuTables t;
  t.blocks = cinfo.blocks_in_MCU;
  for (int b = 0; b < t.blocks; ++b) {
    const jpeg_component_info& component = *cinfo.cur_comp_info[cinfo.MCU_membership[b]];
    t.dc[static_cast<std::size_t>(b)] = component.dc_tbl_no;
    t.ac[static_cast<std::size_t>(b)] = component.ac_tbl_no;
  }
  return t;
}

void AppendJpegBand(const JpegBandSymbols& band, const JpegMcuTables& mcu,
                    std::span<const JHUFF_TBL* const> dcTables,
                    std::span<const JHUFF_TBL* const> acTables, int restart,
                    std::vector<std::uint8_t>& out) {
  std::array<Code, NUM_HUFF_TBLS> dc, ac;
  for (int b = 0; b < mcu.blocks; ++b) {
    const auto d = static_cast<std::size_t>(mcu.dc[static_cast<std::size_t>(b)]);
    const auto a = static_cast<std::size_t>(mcu.ac[static_cast<std::size_t>(b)]);
    dc[d] = CodeOf(*dcTables[d]);
    ac[a] = CodeOf(*acTables[a]);
  }
  // A block's bits are at most 16 + 11 for its DC and 16 + 10 for each AC
  // symbol, doubled where every byte is 0xFF.
  constexpr std::size_t kBlockBytes = 2 * (27 + 63 * 26 + 7) / 8 + 8;
  std::size_t written = out.size();
  out.resize(written + band.used / 2 + kBlockBytes);
  const std::uint8_t* from = band.bytes.get();
  const std::uint8_t* const end = from + band.used;
  BitWriter w{nullptr};
  for (std::uint64_t block = 0; from < end; ++block) {
    if (out.size() - written < kBlockBytes)
      out.resize(std::max(2 * out.size(), written + kBlockBytes));
    w.at = out.data() + written;
    const auto b = static_cast<std::size_t>(block % static_cast<std::uint64_t>(mcu.blocks));
    const Code& dcCode = dc[static_cast<std::size_t>(mcu.dc[b])];
    const Code& acCode = ac[static_cast<std::size_t>(mcu.ac[b])];
    auto extra = [&](int size) -> std::uint32_t {
      if (size == 0) return 0;
      std::uint32_t bits = *from++;
      if (size > 8) bits = bits << 8 | *from++;
      return bits;
    };
    const int dcSize = *from++;
    w.Put(static_cast<std::uint32_t>(dcCode.code[dcSize]) << dcSize | extra(dcSize),
          dcCode.length[dcSize] + dcSize);
    for (int k = 1; k < DCTSIZE2;) {
      const std::uint8_t symbol = *from++;
      const int size = symbol & 15;
      w.Put(static_cast<std::uint32_t>(acCode.code[symbol]) << size | extra(size),
            acCode.length[symbol] + size);
      if (symbol == 0) break;
      k += (symbol >> 4) + 1;
    }
    written = static_cast<std::size_t>(w.at - out.data());
  }
  if (out.size() - written < 16) out.resize(written + 16);
  w.at = out.data() + written;
  w.Flush();
  if (restart >= 0) {
    *w.at++ = 0xFF;
    *w.at++ = static_cast<std::uint8_t>(JPEG_RST0 + restart);
  }
  out.resize(static_cast<std::size_t>(w.at - out.data()));
}

bool ForEachJpegBand(std::int32_t count, int threads,
                     const std::function<bool(std::int32_t band, int worker)>& work,
                     Executor* executor) {
  if (count < 1) return true;
  const int workers = std::clamp(threads, 1, count);
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> ok{true};
  auto run = [&](int worker) {
    for (std::int32_t band; ok && (band = next++) < count;)
      if (!work(band, worker)) ok = false;
  };
  if (executor != nullptr) {
    executor->ForEach(workers, workers - 1, [&](std::int32_t worker) { run(worker); });
    return ok;
  }
  // Threads that cannot be started leave their bands to those that were,
  // the calling one at least.
  std::vector<std::jthread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(workers - 1));
    for (int i = 1; i < workers; ++i) pool.emplace_back(run, i);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  run(0);
  pool.clear();
  return ok;
}

namespace {

// Where a file's restart intervals lie, from its headers and a scan of its
// entropy-coded data: the headers a band's stream is made of, and each
// interval's data, its marker left out.
struct Intervals {
  std::vector<std::uint8_t> header;  // SOI to SOS, with only what decoding reads
  std::size_t heightAt = 0;          // of the frame's height, in header
  std::int32_t width = 0, height = 0;
  std::int32_t rowsEach = 0;  // pixel rows an interval
  bool verticalContext = false;
  std::vector<std::size_t> starts, ends;
};

bool FindIntervals(std::span<const std::uint8_t> file, Intervals& out) {
  const std::uint8_t* f = file.data();
  const std::size_t n = file.size();
  if (n < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
  out.header = {0xFF, 0xD8};
  int components = 0, hMax = 1, vMax = 1;
  unsigned interval = 0;
  std::size_t at = 2;
  for (;;) {
    if (at + 4 > n || f[at] != 0xFF) return false;
    const std::uint8_t marker = f[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = LoadBe16(f + at + 2);
    if (length < 2 || at + 2 + length > n) return false;
    const std::uint8_t* s = f + at + 4;
    bool keep = true;
    if (marker == 0xC0 || marker == 0xC1) {
      if (length < 8 || s[0] != 8 || components != 0) return false;
      components = s[5];
      if ((components != 1 && components != 3) || length != 8 + 3u * components) return false;
      out.heightAt = out.header.size() + 5;
      out.height = static_cast<std::int32_t>(LoadBe16(s + 1));
      out.width = static_cast<std::int32_t>(LoadBe16(s + 3));
      for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, s[7 + 3 * c] >> 4);
        vMax = std::max(vMax, s[7 + 3 * c] & 15);
      }
      if (components == 1) hMax = vMax = 1;  // one component is coded block by block
    } else if (marker == 0xDD) {
      if (length != 4) return false;
      interval = LoadBe16(s);
    } else if (marker == 0xDA) {
      // One scan of every component, the whole band of coefficients.
      if (components == 0 || length < 3 || s[0] != components || length != 6 + 2u * components)
        return false;
      const std::uint8_t* tail = s + 1 + 2 * components;
      if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
    } else if ((marker >= 0xE1 && marker <= 0xED) || marker == 0xEF || marker == 0xFE) {
      keep = false;  // metadata, which the caller reads
    } else if (marker != 0xC4 && marker != 0xDB && marker != 0xE0 && marker != 0xEE) {
      return false;  // progressive, lossless, arithmetic, DNL, or unknown
    }
    if (keep) out.header.insert(out.header.end(), f + at, f + at + 2 + length);
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  if (out.width < 1 || out.height < 1 || interval == 0) return false;
  const std::int64_t mcusPerRow = (out.width + 8 * hMax - 1) / (8 * hMax);
  const std::int64_t mcuRows = (out.height + 8 * vMax - 1) / (8 * vMax);
  if (interval % mcusPerRow != 0) return false;
  out.rowsEach = static_cast<std::int32_t>(interval / mcusPerRow * 8 * vMax);
  out.verticalContext = components > 1 && vMax > 1;
  const std::int64_t count = (mcusPerRow * mcuRows + interval - 1) / interval;
  // The intervals: each up to an RSTn in turn, the last up to EOI.
  out.starts = {at};
  for (std::size_t p = at;;) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(f + p, 0xFF, n - p));
    if (ff == nullptr) return false;
    std::size_t q = static_cast<std::size_t>(ff - f) + 1;
    while (q < n && f[q] == 0xFF) ++q;
    if (q >= n) return false;
    const std::uint8_t m = f[q];
    if (m == 0) {
      p = q + 1;
      continue;
    }
    out.ends.push_back(static_cast<std::size_t>(ff - f));
    if (m == 0xD9) break;
    if (m != JPEG_RST0 + (out.starts.size() - 1) % 8) return false;
    out.starts.push_back(q + 1);
    p = q + 1;
  }
  return static_cast<std::int64_t>(out.starts.size()) == count;
}

// libjpeg's errors, and its warnings, which only corrupt data gives here,
// end the band's decode: the caller's decode says what is wrong.
struct BandError {
  jpeg_error_mgr manager;  // first: libjpeg's pointer to it is ours
  std::jmp_buf jump;
};

[[noreturn]] void OnBandError(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<BandError*>(cinfo->err)->jump, 1);
}
void OnBandMessage(j_common_ptr cinfo, int level) {
  if (level < 0) OnBandError(cinfo);
}

// Decodes stream, whose rows [skip, skip + rows) go to out.
[[gnu::noinline]] bool DecodeBand(const std::vector<std::uint8_t>& stream, std::int32_t skip,
                                  std::int32_t rows, std::uint8_t* out, std::ptrdiff_t stride,
                                  std::uint8_t* scratch) {
  jpeg_decompress_struct d = {};
  BandError e;
  d.err = jpeg_std_error(&e.manager);
  e.manager.error_exit = OnBandError;
  e.manager.emit_message = OnBandMessage;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, stream.data(), static_cast<unsigned long>(stream.size()));
  jpeg_read_header(&d, TRUE);
  if (d.jpeg_color_space != JCS_GRAYSCALE && d.jpeg_color_space != JCS_YCbCr &&
      d.jpeg_color_space != JCS_RGB)
    ERREXIT(&d, JERR_CONVERSION_NOTIMPL);
  d.out_color_space = JCS_EXT_RGB;
  jpeg_start_decompress(&d);
  while (d.output_scanline < static_cast<JDIMENSION>(skip + rows)) {
    const auto y = static_cast<std::int32_t>(d.output_scanline);
    JSAMPROW row = y < skip ? scratch : out + stride * (y - skip);
    jpeg_read_scanlines(&d, &row, 1);
  }
  // Read to its end, the stream's last interval is checked for bytes past
  // its blocks; a band stopped short has had the interval after its own
  // begun, which checks its last.
  if (d.output_scanline == d.output_height) jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// Pixels a decoded band: a few times the encoder's, since a band may read
// the intervals around it too.
constexpr std::int64_t kDecodeBandPixels = std::int64_t{1} << 20;

}  // namespace

bool DecodeJpegInBands(std::span<const std::uint8_t> file, std::uint8_t* pixels,
                       std::ptrdiff_t stride, int threads,
                       const std::function<void(std::int32_t rows)>& told) {
  Intervals in;
  if (threads < 2 || !FindIntervals(file, in)) return false;
  const auto intervals = static_cast<std::int32_t>(in.starts.size());
  const std::int64_t wanted = kDecodeBandPixels / (std::int64_t{in.width} * in.rowsEach);
  const auto each = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 1, intervals));
  const std::int32_t bands = (intervals + each - 1) / each;
  if (bands < 2) return false;
  std::vector<char> done(static_cast<std::size_t>(bands), 0);
  std::int32_t finished = 0;
  std::mutex telling;
  const std::size_t rowBytes = static_cast<std::size_t>(in.width) * 3;
  return ForEachJpegBand(bands, threads, [&](std::int32_t band, int) {
    const std::int32_t first = band * each, last = std::min(intervals, first + each);
    const int around = in.verticalContext ? 1 : 0;
    const std::int32_t from = std::max(0, first - around), to = std::min(intervals, last + around);
    const std::int32_t top = from * in.rowsEach;
    const std::int32_t bottom = std::min<std::int64_t>(in.height, std::int64_t{to} * in.rowsEach);
    const std::int32_t start = first * in.rowsEach;
    const std::int32_t end = std::min<std::int64_t>(in.height, std::int64_t{last} * in.rowsEach);
    bool ok = false;
    try {
      std::vector<std::uint8_t> stream = in.header;
      stream[in.heightAt] = static_cast<std::uint8_t>((bottom - top) >> 8);
      stream[in.heightAt + 1] = static_cast<std::uint8_t>(bottom - top);
      for (std::int32_t i = from; i < to; ++i) {
        const auto k = static_cast<std::size_t>(i);
        stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(in.starts[k]),
                      file.begin() + static_cast<std::ptrdiff_t>(in.ends[k]));
        if (i + 1 < to) {
          stream.push_back(0xFF);
          stream.push_back(static_cast<std::uint8_t>(JPEG_RST0 + (i - from) % 8));
        }
      }
      stream.push_back(0xFF);
      stream.push_back(JPEG_EOI);
      std::vector<std::uint8_t> scratch(rowBytes);
      ok = DecodeBand(stream, start - top, end - start, pixels + stride * start, stride,
                      scratch.data());
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    if (!ok) return false;
    const std::scoped_lock lock(telling);
    done[static_cast<std::size_t>(band)] = 1;
    const std::int32_t before = finished;
    while (finished < bands && done[static_cast<std::size_t>(finished)] != 0) ++finished;
    if (finished > before && told)
      told(std::min<std::int64_t>(in.height, std::int64_t{finished} * each * in.rowsEach));
    return true;
  });
}

}  // namespace monocolor
