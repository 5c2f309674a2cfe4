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

// A file's headers as the band decoders read them: the bytes a band's stream
// is made of, the frame, and the one scan of every component.
struct Headers {
  std::vector<std::uint8_t> header;  // SOI to SOS, with only what decoding reads
  std::size_t heightAt = 0;          // of the frame's height, in header
  std::int32_t width = 0, height = 0;
  int components = 0, hMax = 1, vMax = 1;
  unsigned interval = 0;
  // The scan's components in its order: sampling factors and table slots.
  struct Component {
    int h = 1, v = 1, dc = 0, ac = 0;
  };
  std::array<Component, 3> scan{};
  // Each Huffman table slot's last definition: 16 counts, then the symbols.
  std::array<std::vector<std::uint8_t>, 4> dcTables, acTables;
  std::size_t dataAt = 0;  // the entropy-coded data's first byte
};

bool ReadHeaders(std::span<const std::uint8_t> file, Headers& out) {
  const std::uint8_t* f = file.data();
  const std::size_t n = file.size();
  if (n < 4 || f[0] != 0xFF || f[1] != 0xD8) return false;
  out.header = {0xFF, 0xD8};
  std::array<int, 3> ids{}, factors{};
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
      if (length < 8 || s[0] != 8 || out.components != 0) return false;
      out.components = s[5];
      if ((out.components != 1 && out.components != 3) || length != 8 + 3u * out.components)
        return false;
      out.heightAt = out.header.size() + 5;
      out.height = static_cast<std::int32_t>(LoadBe16(s + 1));
      out.width = static_cast<std::int32_t>(LoadBe16(s + 3));
      for (int c = 0; c < out.components; ++c) {
        ids[static_cast<std::size_t>(c)] = s[6 + 3 * c];
        factors[static_cast<std::size_t>(c)] = s[7 + 3 * c];
        out.hMax = std::max(out.hMax, s[7 + 3 * c] >> 4);
        out.vMax = std::max(out.vMax, s[7 + 3 * c] & 15);
      }
      if (out.components == 1) out.hMax = out.vMax = 1;  // one component is coded block by block
    } else if (marker == 0xC4) {
      for (std::size_t p = 0; p < length - 2;) {
        if (p + 17 > length - 2) return false;
        const int slot = s[p] & 15, kind = s[p] >> 4;
        if (slot > 3 || kind > 1) return false;
        std::size_t symbols = 0;
        for (int i = 1; i <= 16; ++i) symbols += s[p + static_cast<std::size_t>(i)];
        if (symbols > 256 || p + 17 + symbols > length - 2) return false;
        auto& table = (kind == 0 ? out.dcTables : out.acTables)[static_cast<std::size_t>(slot)];
        table.assign(s + p + 1, s + p + 17 + symbols);
        p += 17 + symbols;
      }
    } else if (marker == 0xDD) {
      if (length != 4) return false;
      out.interval = LoadBe16(s);
    } else if (marker == 0xDA) {
      // One scan of every component, the whole band of coefficients.
      const int count = out.components;
      if (count == 0 || length < 3 || s[0] != count || length != 6 + 2u * count) return false;
      for (int i = 0; i < count; ++i) {
        const int id = s[1 + 2 * i];
        const auto c =
            static_cast<std::size_t>(std::find(ids.begin(), ids.begin() + count, id) - ids.begin());
        if (c == static_cast<std::size_t>(count)) return false;
        Headers::Component& k = out.scan[static_cast<std::size_t>(i)];
        k.h = count == 1 ? 1 : factors[c] >> 4;
        k.v = count == 1 ? 1 : factors[c] & 15;
        k.dc = s[2 + 2 * i] >> 4;
        k.ac = s[2 + 2 * i] & 15;
        if (k.h < 1 || k.v < 1 || k.dc > 3 || k.ac > 3) return false;
      }
      const std::uint8_t* tail = s + 1 + 2 * count;
      if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
    } else if ((marker >= 0xE1 && marker <= 0xED) || marker == 0xEF || marker == 0xFE) {
      keep = false;  // metadata, which the caller reads
    } else if (marker != 0xDB && marker != 0xE0 && marker != 0xEE) {
      return false;  // progressive, lossless, arithmetic, DNL, or unknown
    }
    if (keep) out.header.insert(out.header.end(), f + at, f + at + 2 + length);
    at += 2 + length;
    if (marker == 0xDA) break;
  }
  out.dataAt = at;
  return out.width >= 1 && out.height >= 1;
}

// Where a file's restart intervals lie: each interval's data, its marker
// left out.
struct Intervals {
  std::int32_t rowsEach = 0;  // pixel rows an interval
  bool verticalContext = false;
  std::vector<std::size_t> starts, ends;
};

bool FindIntervals(std::span<const std::uint8_t> file, const Headers& h, Intervals& out) {
  const std::uint8_t* f = file.data();
  const std::size_t n = file.size();
  const unsigned interval = h.interval;
  if (interval == 0) return false;
  const std::int64_t mcusPerRow = (h.width + 8 * h.hMax - 1) / (8 * h.hMax);
  const std::int64_t mcuRows = (h.height + 8 * h.vMax - 1) / (8 * h.vMax);
  if (interval % mcusPerRow != 0) return false;
  out.rowsEach = static_cast<std::int32_t>(interval / mcusPerRow * 8 * h.vMax);
  out.verticalContext = h.components > 1 && h.vMax > 1;
  const std::int64_t count = (mcusPerRow * mcuRows + interval - 1) / interval;
  // The intervals: each up to an RSTn in turn, the last up to EOI.
  out.starts = {h.dataAt};
  for (std::size_t p = h.dataAt;;) {
    const auto* ff = static_cast<const std::uint8_t*>(std::memchr(f + p, 0xFF, n - p));
    if (ff == nullptr) return false;
    // 0xFF bytes in a row, which libjpeg reads two ways (see Unstuff), are
    // left to the plain decode.
    const std::size_t q = static_cast<std::size_t>(ff - f) + 1;
    if (q >= n || f[q] == 0xFF) return false;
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

// Where decoded bands' rows go, a ring's when held is not 0, and who is
// told of them, in order, under a lock, as the bands before are done. A
// turn of bands writes no row from those told and ahead more on.
struct BandOutput {
  std::uint8_t* pixels;
  std::ptrdiff_t stride;
  std::int32_t held, height, bandRows, ahead;
  const std::function<void(std::int32_t rows)>& told;
  std::vector<char> done;
  std::int32_t finished = 0;
  std::mutex telling;

  std::uint8_t* Row(std::int32_t y) const { return pixels + stride * (held == 0 ? y : y % held); }
  std::int32_t EndOf(std::int32_t band) const {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(height, std::int64_t{band + 1} * bandRows));
  }
  void Done(std::int32_t band) {
    const std::scoped_lock lock(telling);
    done[static_cast<std::size_t>(band)] = 1;
    const std::int32_t before = finished;
    while (finished < static_cast<std::int32_t>(done.size()) &&
           done[static_cast<std::size_t>(finished)] != 0)
      ++finished;
    if (finished > before && told) told(EndOf(finished - 1));
  }
};

// Runs decode(band) for bands [next, end) on threads, in turns that keep to
// the ring; next moves past those done, and turned(next) is called after
// each turn.
template <typename Decode, typename Turned>
bool DecodeInTurns(BandOutput& out, std::int32_t& next, std::int32_t end, int threads,
                   const Decode& decode, const Turned& turned) {
  while (next < end) {
    std::int32_t turn = next + 1;
    const std::int32_t told = next == 0 ? 0 : out.EndOf(next - 1);
    while (turn < end && (out.held == 0 || out.EndOf(turn) <= told + out.ahead)) ++turn;
    const std::int32_t first = next;
    const bool ok = ForEachJpegBand(turn - first, threads, [&](std::int32_t i, int) {
      try {
        if (!decode(first + i)) return false;
      } catch (const std::bad_alloc&) {
        return false;
      }
      out.Done(first + i);
      return true;
    });
    if (!ok) return false;
    next = turn;
    turned(next);
  }
  return true;
}

// Decodes stream, whose rows [skip, skip + rows) are the picture's from
// first on; install, when given, replaces libjpeg's Huffman decoder once the
// decode has started.
using InstallDecoder = void (*)(jpeg_decompress_struct& d, void* context);
[[gnu::noinline]] bool DecodeBand(const std::vector<std::uint8_t>& stream, std::int32_t skip,
                                  std::int32_t first, std::int32_t rows, const BandOutput& out,
                                  std::uint8_t* scratch, InstallDecoder install = nullptr,
                                  void* context = nullptr) {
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
  if (install != nullptr) install(d, context);
  while (d.output_scanline < static_cast<JDIMENSION>(skip + rows)) {
    const auto y = static_cast<std::int32_t>(d.output_scanline);
    JSAMPROW row = y < skip ? scratch : out.Row(first + y - skip);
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

// The pixel rows of a decoded band, for a file the bands decode (by
// restart intervals, or without restarts); else 0.
std::int32_t BandRowsOf(const Headers& h) {
  const std::int64_t mcusPerRow = (h.width + 8 * h.hMax - 1) / (8 * h.hMax);
  const std::int64_t mcuRows = (h.height + 8 * h.vMax - 1) / (8 * h.vMax);
  if (h.interval != 0 && h.interval % mcusPerRow != 0) return 0;
  // Restart intervals, each whole MCU rows, or MCU rows.
  const std::int64_t rowsEach = h.interval == 0 ? 8 * h.vMax : h.interval / mcusPerRow * 8 * h.vMax;
  const std::int64_t count =
      h.interval == 0 ? mcuRows : (mcusPerRow * mcuRows + h.interval - 1) / h.interval;
  const std::int64_t wanted = kDecodeBandPixels / (std::int64_t{h.width} * rowsEach);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 1, count) * rowsEach);
}

// Files without restarts: the entropy-coded data cut by bytes into chunks,
// each parsed into blocks on a thread of its own from its first bit as
// though an MCU began there. A parse that began out of step with the file's
// comes into step within a few MCUs, since Huffman codes resynchronise: the
// chunk before, parsed on past its end, meets an MCU start of the chunk's
// own parse, and from there the two are the same parse (where an MCU starts
// is all a parse depends on; the DC predictions are summed afterwards). The
// MCUs taken are shown to be the file's own parse: each begins where the one
// before ended, from bit 0 to the data's last byte, each of codes the tables
// have; a file that is not shown so is left to libjpeg (whose fast decoder
// reads a code no table has as symbol 0, unlike any parse here). Where a
// chunk's own parse comes into step only past its end, the one before's
// goes on through it to the chunk after, and it holds none of the MCUs. The
// blocks, kept as their coefficients, then go to libjpeg's own inverse DCT,
// upsampling and colour conversion in bands, in place of its Huffman
// decoder, so that the pixels are libjpeg's. The chunks are parsed a few at
// a time and each band decoded once its blocks are known, so that the blocks
// kept are those of a few chunks, in memory used again: parsing the file
// twice instead would cost more than the parse saves, and so would fresh
// memory for every block.

// Where an MCU was parsed from and where its blocks are kept.
struct McuRecord {
  std::uint64_t bit;    // its first bit in the data
  std::size_t at;       // its blocks in the chunk's bytes
  std::uint32_t bits;   // its length in bits
  std::uint32_t dc[3];  // the sum of its DC differences, component by component
};

struct HuffDecoder {
  std::array<std::uint16_t, 512> fast{};  // length << 8 | symbol; 0 for a longer code
  std::array<std::int32_t, 18> maxCode{}, offset{};
  std::array<std::uint8_t, 256> symbols{};
  // For an AC table, where a code and its extra bits take 10 bits at most
  // and code a coefficient: its value << 16 | size << 8 | run << 4 | bits.
  std::array<std::uint32_t, 1024> coefficient{};
};

// The value of size bits at the top of w, as JPEG extends them (F.2.2.1).
inline int Extend(std::uint64_t w, int size) {
  const auto v = static_cast<int>(w >> (64 - size));
  return v < 1 << (size - 1) ? v - (1 << size) + 1 : v;
}

// False where libjpeg refuses the table too.
bool MakeDecoder(const std::vector<std::uint8_t>& table, bool dc, HuffDecoder& d) {
  if (table.size() < 17) return false;
  std::int32_t code = 0;
  std::size_t at = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = table[static_cast<std::size_t>(length - 1)];
    // No code is all 1 bits, which libjpeg refuses: so the codes fit.
    if (count > 0 && code + count >= 1 << length) return false;
    d.offset[static_cast<std::size_t>(length)] = static_cast<std::int32_t>(at) - code;
    for (int i = 0; i < count; ++i, ++code, ++at) {
      const std::uint8_t symbol = table[16 + at];
      if (dc && symbol > 15) return false;
      d.symbols[at] = symbol;
      if (length <= 9)
        for (int fill = 0; fill < 1 << (9 - length); ++fill)
          d.fast[static_cast<std::size_t>(code << (9 - length) | fill)] =
              static_cast<std::uint16_t>(length << 8 | symbol);
    }
    d.maxCode[static_cast<std::size_t>(length)] = count > 0 ? code - 1 : -1;
    for (int i = count; i > 0 && !dc; --i) {
      const std::uint8_t symbol = table[16 + at - static_cast<std::size_t>(i)];
      const int s = symbol & 15, total = length + s;
      if (s == 0 || total > 10) continue;
      const int first = (code - i) << (10 - length);
      for (int fill = 0; fill < 1 << (10 - length); ++fill) {
        const auto extra = static_cast<std::uint64_t>(fill >> (10 - total)) << (64 - s);
        const auto v = static_cast<std::uint16_t>(Extend(extra, s));
        d.coefficient[static_cast<std::size_t>(first | fill)] =
            std::uint32_t{v} << 16 |
            static_cast<std::uint32_t>(s << 8 | (symbol >> 4) << 4 | total);
      }
    }
    code <<= 1;
  }
  d.maxCode[17] = std::numeric_limits<std::int32_t>::max();
  return true;
}

// The file's scan as the parse walks it.
struct ScanLayout {
  int blocks = 0;  // a MCU
  std::array<int, D_MAX_BLOCKS_IN_MCU> component{};
  std::array<const HuffDecoder*, D_MAX_BLOCKS_IN_MCU> dc{}, ac{};
  std::array<HuffDecoder, 4> dcTables, acTables;
  std::int64_t mcusPerRow = 0, mcuRows = 0;
  int mcuHeight = 8;
};

// Room past the data's end, zero bits, for an MCU begun before it: the most
// one MCU's codes take.
constexpr std::size_t kMcuMostBytes = D_MAX_BLOCKS_IN_MCU * (31 + 63 * 31) / 8 + 16;
// The most bytes an MCU's blocks are kept in: each block's DC difference,
// its count of coefficients, and each coefficient's place and value.
constexpr std::size_t kMcuKeptBytes = D_MAX_BLOCKS_IN_MCU * (2 + 1 + 63 * 3);

// The unstuffed data's bytes from first on, a window of them.
struct DataWindow {
  const std::uint8_t* bytes = nullptr;
  std::uint64_t first = 0;
};

// The next 57 bits at least, from bit.
inline std::uint64_t Peek(const DataWindow& data, std::uint64_t bit) {
  std::uint64_t w;
  std::memcpy(&w, data.bytes + ((bit >> 3) - data.first), 8);
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
  return w << (bit & 7);
}

// The symbol at the top of w and its code's length; 0 length for none.
inline int Decode(const HuffDecoder& t, std::uint64_t w, int& length) {
  const std::uint16_t e = t.fast[static_cast<std::size_t>(w >> 55)];
  if (e != 0) {
    length = e >> 8;
    return e & 255;
  }
  for (int l = 10; l <= 16; ++l) {
    const auto code = static_cast<std::int32_t>(w >> (64 - l));
    if (code <= t.maxCode[static_cast<std::size_t>(l)]) {
      length = l;
      return t.symbols[static_cast<std::size_t>(code + t.offset[static_cast<std::size_t>(l)])];
    }
  }
  length = 0;
  return 0;
}

inline std::uint8_t* PutValue(std::uint8_t* out, int v) {
  const auto u = static_cast<std::uint16_t>(v);
  out[0] = static_cast<std::uint8_t>(u);
  out[1] = static_cast<std::uint8_t>(u >> 8);
  return out + 2;
}

// Parses the MCU at bit as libjpeg's decode_mcu reads it into out, block by
// block its DC difference, its count of coefficients and each one's place
// and value, and its DC differences summed into dc (zeroed): false at a code
// no table has, bit then that code's.
[[gnu::always_inline]] inline bool ParseMcu(const ScanLayout& scan, const DataWindow& data,
                                            std::uint64_t& bit, std::uint8_t*& out,
                                            std::uint32_t dc[3]) {
  std::uint8_t* o = out;
  // buf holds the bits from pos + used on, 31 at least between refills.
  std::uint64_t pos = bit, buf = Peek(data, pos);
  int used = 0;
  auto take = [&](int n) {
    buf <<= n;
    used += n;
  };
  auto refill = [&] {
    if (used > 26) {
      pos += static_cast<unsigned>(used);
      buf = Peek(data, pos);
      used = 0;
    }
  };
  for (int i = 0; i < scan.blocks; ++i) {
    int length;
    const int size = Decode(*scan.dc[static_cast<std::size_t>(i)], buf, length);
    if (length == 0) {
      bit = pos + static_cast<unsigned>(used);
      return false;
    }
    const int diff = size == 0 ? 0 : Extend(buf << length, size);
    take(length + size);
    dc[scan.component[static_cast<std::size_t>(i)]] += static_cast<std::uint32_t>(diff);
    o = PutValue(o, diff);
    std::uint8_t* count = o++;
    const HuffDecoder& ac = *scan.ac[static_cast<std::size_t>(i)];
    for (int k = 1; k < DCTSIZE2; ++k) {
      refill();
      // A short code and its extra bits at once.
      const std::uint32_t e = ac.coefficient[static_cast<std::size_t>(buf >> 54)];
      if (e != 0) {
        k += static_cast<int>(e >> 4 & 15);
        o[0] = static_cast<std::uint8_t>(jpeg_natural_order[k]);
        o[1] = static_cast<std::uint8_t>(e >> 16);
        o[2] = static_cast<std::uint8_t>(e >> 24);
        o += 3;
        take(static_cast<int>(e & 15));
        continue;
      }
      const int symbol = Decode(ac, buf, length);
      if (length == 0) {
        bit = pos + static_cast<unsigned>(used);
        return false;
      }
      const int s = symbol & 15, r = symbol >> 4;
      if (s != 0) {
        k += r;
        *o++ = static_cast<std::uint8_t>(jpeg_natural_order[k]);
        o = PutValue(o, Extend(buf << length, s));
        take(length + s);
      } else {
        take(length);
        if (r != 15) break;
        k += 15;
      }
    }
    *count = static_cast<std::uint8_t>((o - count - 1) / 3);
    refill();
  }
  bit = pos + static_cast<unsigned>(used);
  out = o;
  return true;
}

// Memory for chunks' blocks, used again from chunk to chunk.
struct BlockMemory {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};

// One chunk's parse: its MCUs as recorded, in chains, each from a bit
// where an MCU was taken to start and on as long as the codes are good.
struct ChunkParse {
  std::vector<McuRecord> records;
  // The records parsed on past the chunk's end, apart while the chunk
  // before reads records to meet.
  std::vector<McuRecord> past;
  std::size_t meet = 0;  // the record where the chunk before's parse met this one's
  // This one's parse went past the next one's records without meeting one;
  // a chunk the one before's parse went all through holds no MCU of the run.
  bool unmet = false, skipped = false;
  BlockMemory kept;
  std::size_t used = 0;
  std::uint64_t next = 0;  // the bit after the last MCU parsed
  int broken = 0;          // chains ended by a bad code
};

// A chunk whose parse loses step this often is left to the plain decoder.
constexpr int kMostBrokenChains = 4096;

// Parses one MCU at c.next and records it; false at a bad code, which is
// then at bad. Throws bad_alloc.
bool ParseAndRecord(const ScanLayout& scan, const DataWindow& data, ChunkParse& c,
                    std::vector<McuRecord>& records, std::uint64_t& bad) {
  if (c.kept.size - c.used < kMcuKeptBytes) {
    const std::size_t size = std::max(2 * c.kept.size, c.used + kMcuKeptBytes);
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (c.used > 0) std::memcpy(grown.get(), c.kept.bytes.get(), c.used);
    c.kept = {std::move(grown), size};
  }
  McuRecord r{c.next, c.used, 0, {}};
  std::uint8_t* out = c.kept.bytes.get() + c.used;
  std::uint64_t bit = c.next;
  if (!ParseMcu(scan, data, bit, out, r.dc)) {
    bad = bit;
    return false;
  }
  r.bits = static_cast<std::uint32_t>(bit - c.next);
  records.push_back(r);
  c.used = static_cast<std::size_t>(out - c.kept.bytes.get());
  c.next = bit;
  return true;
}

// The chunk's own parse, of the MCUs that begin in [begin, end): a bad code
// ends a chain, and the next begins a bit past it.
void ParseChunk(const ScanLayout& scan, const DataWindow& data, std::uint64_t begin,
                std::uint64_t end, ChunkParse& c) {
  c.next = begin;
  while (c.next < end && c.broken <= kMostBrokenChains) {
    std::uint64_t bad = 0;
    if (ParseAndRecord(scan, data, c, c.records, bad)) continue;
    ++c.broken;
    c.next = bad + 1;
  }
}

// ParseOnToStep's outcomes besides a record's index.
constexpr std::int64_t kPassed = -1, kBadCode = -2;

// The chunk's parse on past its end into the next one's, until it starts an
// MCU where the next one's did: that record's index there, kPassed when it
// went past the last, or kBadCode at a code no table has (which ends the
// file's own parse). The records go to c.past: the chunk before reads
// c.records meanwhile.
std::int64_t ParseOnToStep(const ScanLayout& scan, const DataWindow& data, ChunkParse& c,
                           const ChunkParse& next) {
  std::size_t j = 0;
  const std::vector<McuRecord>& theirs = next.records;
  for (;;) {
    while (j < theirs.size() && theirs[j].bit < c.next) ++j;
    if (j == theirs.size()) return kPassed;
    if (theirs[j].bit == c.next) return static_cast<std::int64_t>(j);
    std::uint64_t bad = 0;
    if (!ParseAndRecord(scan, data, c, c.past, bad)) return kBadCode;
  }
}

// The chunk's parse on to the data's end, through the last chunk.
bool ParseOnToTheEnd(const ScanLayout& scan, const DataWindow& data, std::uint64_t end,
                     ChunkParse& c) {
  std::uint64_t bad = 0;
  while (c.next < end)
    if (!ParseAndRecord(scan, data, c, c.past, bad)) return false;
  return true;
}

// File bytes told passed at once while the data is counted.
constexpr std::size_t kPassedBytes = std::size_t{4} << 20;

// The data's bytes unstuffed, counted up to the marker that ends it, which
// must be EOI; the file's bytes told passed as they are read.
bool CountUnstuffed(std::span<const std::uint8_t> file, std::size_t at, std::size_t& bytes,
                    const JpegPassed& passed) {
  const std::uint8_t* f = file.data();
  const std::size_t n = file.size();
  std::size_t told = 0, stuffed = 0;
  for (const std::size_t begin = at;;) {
    if (passed && at - told >= kPassedBytes) {
      passed(file.subspan(told, at - told));
      told = at;
    }
    const auto* ff =
        static_cast<const std::uint8_t*>(std::memchr(f + at, 0xFF, std::min(n - at, kPassedBytes)));
    if (ff == nullptr) {
      at += std::min(n - at, kPassedBytes);
      if (at == n) return false;
      continue;
    }
    // 0xFF then 0 is a data byte. 0xFF bytes in a row may only be fill
    // before EOI, which both of libjpeg's readers skip; within the data they
    // are left to the plain decode: libjpeg's slow reader takes 0xFF 0xFF 0
    // for a data byte, its fast one for a marker, and so they decode as
    // neither parse would.
    const std::size_t q = static_cast<std::size_t>(ff - f) + 1;
    if (q >= n) return false;
    if (f[q] != 0) {
      const auto* marker = std::find_if(f + q, f + n, [](std::uint8_t b) { return b != 0xFF; });
      if (marker == f + n || *marker != JPEG_EOI) return false;
      bytes = q - 1 - begin - stuffed;
      break;
    }
    ++stuffed;
    at = q + 1;
  }
  if (passed) passed(file.subspan(told, at - told));
  return true;
}

// The data unstuffed a window at a time, front to back, each window from
// where the one before's kept bytes start, and zero bits past the data's
// end (of bytes counted) that an MCU begun before it may read.
struct Unstuffer {
  std::span<const std::uint8_t> file;
  std::size_t at;     // the file's next byte to unstuff
  std::size_t total;  // the data's bytes, counted
  std::vector<std::uint8_t> bytes;
  std::uint64_t first = 0, end = 0;  // the unstuffed bytes [first, end) held
  std::size_t told = 0;              // the file's bytes told passed

  DataWindow Window() const { return {bytes.data(), first}; }
  // Holds the unstuffed bytes [from, to) (from at least first) and tells
  // the file's bytes read for them passed.
  void Fill(std::uint64_t from, std::uint64_t to, const JpegPassed& passed) {
    const auto keep = static_cast<std::size_t>(end - std::min(from, end));
    if (keep > 0) std::memmove(bytes.data(), bytes.data() + (end - keep - first), keep);
    bytes.resize(static_cast<std::size_t>(to - from));
    first = from;
    std::uint8_t* o = bytes.data() + keep;
    std::uint8_t* const stop = bytes.data() + bytes.size();
    const std::uint8_t* f = file.data();
    std::uint64_t done = std::max(end, from);
    // The count has checked the data: each 0xFF is followed by 0 up to its
    // end.
    while (o < stop && done < total) {
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(static_cast<std::uint64_t>(stop - o), total - done));
      const auto* ff = static_cast<const std::uint8_t*>(std::memchr(f + at, 0xFF, want));
      const std::size_t plain = ff == nullptr ? want : static_cast<std::size_t>(ff - (f + at));
      std::memcpy(o, f + at, plain);
      o += plain;
      at += plain;
      done += plain;
      if (ff != nullptr) {
        *o++ = 0xFF;
        at += 2;
        ++done;
      }
    }
    std::memset(o, 0, static_cast<std::size_t>(stop - o));
    end = to;
    if (passed && at > told) {
      passed(file.subspan(told, at - told));
      told = at;
    }
  }
};

bool LayOut(const Headers& h, ScanLayout& scan) {
  for (std::size_t t = 0; t < 4; ++t) {
    if (!h.dcTables[t].empty() && !MakeDecoder(h.dcTables[t], true, scan.dcTables[t])) return false;
    if (!h.acTables[t].empty() && !MakeDecoder(h.acTables[t], false, scan.acTables[t]))
      return false;
  }
  for (int c = 0; c < h.components; ++c) {
    const Headers::Component& k = h.scan[static_cast<std::size_t>(c)];
    const auto dc = static_cast<std::size_t>(k.dc), ac = static_cast<std::size_t>(k.ac);
    if (h.dcTables[dc].empty() || h.acTables[ac].empty()) return false;
    for (int b = 0; b < k.h * k.v; ++b) {
      if (scan.blocks == D_MAX_BLOCKS_IN_MCU) return false;
      const auto i = static_cast<std::size_t>(scan.blocks++);
      scan.component[i] = c;
      scan.dc[i] = &scan.dcTables[dc];
      scan.ac[i] = &scan.acTables[ac];
    }
  }
  scan.mcusPerRow = (h.width + 8 * h.hMax - 1) / (8 * h.hMax);
  scan.mcuRows = (h.height + 8 * h.vMax - 1) / (8 * h.vMax);
  scan.mcuHeight = 8 * h.vMax;
  return true;
}

// The MCUs of the file in order: runs of each chunk's records.
struct McuRun {
  ChunkParse* chunk;
  std::size_t first, end;  // records
  std::int64_t mcu;        // the file's index of the first
};

// Where a band's stream starts: its run and record, and the DC predictions
// there.
struct KeptBand {
  const std::vector<McuRun>* runs;
  std::size_t run, record;
  std::array<std::uint32_t, 3> dc;
  const ScanLayout* scan;
};

// libjpeg's Huffman decoder replaced: a band's MCUs from the chunks' blocks.
struct KeptBlocks {
  jpeg_entropy_decoder pub;  // first: libjpeg's pointer to it is ours
  KeptBand at;
};

void StartNothing(j_decompress_ptr) {}

boolean KeptMcu(j_decompress_ptr cinfo, JBLOCKROW* mcu) {
  KeptBand& k = reinterpret_cast<KeptBlocks*>(cinfo->entropy)->at;
  const McuRun* run = &(*k.runs)[k.run];
  while (k.record == run->end) {  // past runs of none too (a chunk gone through)
    // Never past the last: the band's MCUs were counted.
    if (++k.run == k.runs->size()) ERREXIT(cinfo, JERR_BAD_DCT_COEF);
    run = &(*k.runs)[k.run];
    k.record = run->first;
  }
  const std::uint8_t* from = run->chunk->kept.bytes.get() + run->chunk->records[k.record++].at;
  for (int b = 0; b < k.scan->blocks; ++b) {
    JCOEF* block = mcu[b][0];
    std::memset(block, 0, sizeof(JBLOCK));
    std::uint32_t& last =
        k.dc[static_cast<std::size_t>(k.scan->component[static_cast<std::size_t>(b)])];
    last += static_cast<std::uint32_t>(static_cast<std::int16_t>(from[0] | from[1] << 8));
    // libjpeg's DC, an int, stored as JCOEF.
    block[0] = static_cast<JCOEF>(static_cast<std::int32_t>(last));
    const int n = from[2];
    from += 3;
    for (int i = 0; i < n; ++i, from += 3)
      block[from[0]] = static_cast<JCOEF>(static_cast<std::int16_t>(from[1] | from[2] << 8));
  }
  return TRUE;
}

void InstallKept(jpeg_decompress_struct& d, void* context) {
  const auto& band = *static_cast<const KeptBand*>(context);
  if (d.blocks_in_MCU != band.scan->blocks ||
      static_cast<std::int64_t>(d.MCUs_per_row) != band.scan->mcusPerRow)
    ERREXIT(&d, JERR_BAD_MCU_SIZE);
  auto* k = static_cast<KeptBlocks*>(
      (*d.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE, sizeof(KeptBlocks)));
  k->pub.start_pass = StartNothing;
  k->pub.decode_mcu = KeptMcu;
  k->pub.insufficient_data = FALSE;
  k->at = band;
  d.entropy = &k->pub;
}

// work as ForEachJpegBand runs it, false where it runs out of memory.
template <typename Work>
auto Guard(Work work) {
  return [work](std::int32_t i, int) {
    try {
      return work(i);
    } catch (const std::bad_alloc&) {
      return false;
    }
  };
}

// Bytes of coded data a chunk: at most, so that the blocks kept stay few;
// at least, so that coming into step costs nothing worth counting.
constexpr std::size_t kMostChunkBytes = std::size_t{1} << 18, kLeastChunkBytes = 4096;
// Chunks a file: more only where they are asked to be small.
constexpr std::size_t kMostChunks = std::size_t{1} << 20;

bool DecodeScanInBands(std::span<const std::uint8_t> file, const Headers& h, BandOutput& out,
                       int threads, std::size_t chunkBytes, const JpegPassed& passed) {
  auto scan = std::make_unique<ScanLayout>();
  std::size_t bytes = 0;
  if (!LayOut(h, *scan) || !CountUnstuffed(file, h.dataAt, bytes, passed)) return false;
  Unstuffer data{file, h.dataAt, bytes, {}};
  if (chunkBytes == 0)
    chunkBytes = std::clamp(bytes / (2 * static_cast<std::size_t>(threads)), kLeastChunkBytes,
                            kMostChunkBytes);
  if (bytes / chunkBytes < 2 || bytes / chunkBytes > kMostChunks) return false;
  const auto chunks = static_cast<std::int32_t>(bytes / chunkBytes);
  auto edge = [&](std::int32_t k) {
    return std::uint64_t{bytes * static_cast<std::size_t>(k) / static_cast<std::size_t>(chunks)} *
           8;
  };
  // The bands, in MCU rows, each with the row above and below where chroma
  // is upsampled vertically.
  const std::int64_t mcus = scan->mcusPerRow * scan->mcuRows, rowsTotal = scan->mcuRows;
  const std::int32_t each = out.bandRows / scan->mcuHeight;
  const auto bands = static_cast<std::int32_t>((rowsTotal + each - 1) / each);
  const int around = h.components > 1 && h.vMax > 1 ? 1 : 0;
  auto streamFrom = [&](std::int32_t band) {  // its first MCU
    return std::max<std::int64_t>(0, std::int64_t{band} * each - around) * scan->mcusPerRow;
  };
  auto streamTo = [&](std::int32_t band) {  // past its last MCU
    return std::min(rowsTotal, std::int64_t{band + 1} * each + around) * scan->mcusPerRow;
  };

  std::vector<ChunkParse> parses(static_cast<std::size_t>(chunks));
  std::vector<McuRun> runs;
  runs.reserve(static_cast<std::size_t>(chunks));
  std::vector<KeptBand> starts(static_cast<std::size_t>(bands));
  std::vector<BlockMemory> spare;  // chunks' memory no band needs now
  std::mutex sparing;
  std::int64_t known = 0;      // MCUs in runs
  std::uint64_t parsedTo = 0;  // the bit after their last
  std::array<std::uint32_t, 3> dc{};
  std::int32_t started = 0, decoded = 0;  // bands whose start is known, that are decoded
  std::int32_t freed = 0;                 // chunks whose memory is spare
  out.done.assign(static_cast<std::size_t>(bands), 0);
  const std::size_t rowBytes = static_cast<std::size_t>(h.width) * 3;
  const std::int32_t window = 2 * threads;
  try {
    for (std::int32_t k0 = 0; k0 < chunks; k0 += window) {
      const std::int32_t k1 = std::min(chunks, k0 + window);
      // Every MCU parsed here begins before the window's end.
      data.Fill(edge(k0) / 8, edge(k1) / 8 + kMcuMostBytes, passed);
      // Parse the window's chunks, then bring each into step with the next.
      bool ok =
          ForEachJpegBand(k1 - k0, threads, Guard([&](std::int32_t i) {
                            ChunkParse& c = parses[static_cast<std::size_t>(k0 + i)];
                            {
                              const std::scoped_lock lock(sparing);
                              if (!spare.empty()) {
                                c.kept = std::move(spare.back());
                                spare.pop_back();
                              }
                            }
                            ParseChunk(*scan, data.Window(), edge(k0 + i), edge(k0 + i + 1), c);
                            return c.broken <= kMostBrokenChains;
                          }));
      const std::int32_t s0 = std::max(0, k0 - 1);
      ok = ok && ForEachJpegBand(k1 - 1 - s0, threads, Guard([&](std::int32_t i) {
                                   ChunkParse& c = parses[static_cast<std::size_t>(s0 + i)];
                                   ChunkParse& next = parses[static_cast<std::size_t>(s0 + i + 1)];
                                   const std::int64_t meet =
                                       ParseOnToStep(*scan, data.Window(), c, next);
                                   c.unmet = meet == kPassed;
                                   if (meet >= 0) next.meet = static_cast<std::size_t>(meet);
                                   return meet != kBadCode;
                                 }));
      auto keepPast = [](ChunkParse& c) {
        c.records.insert(c.records.end(), c.past.begin(), c.past.end());
        c.past = {};
      };
      for (std::int32_t k = s0; k < k1 - 1; ++k) keepPast(parses[static_cast<std::size_t>(k)]);
      if (!ok) return false;
      // Where the next chunk's own parse came into step only past its end,
      // this one's goes on through it to meet the one after (or to the
      // data's end): rare, and so in turn on this thread.
      for (std::int32_t k = s0; k < k1 - 1; ++k) {
        ChunkParse& c = parses[static_cast<std::size_t>(k)];
        if (!c.unmet || c.skipped) continue;
        if (k + 2 == chunks) {
          if (!ParseOnToTheEnd(*scan, data.Window(), edge(chunks), c)) return false;
        } else {
          if (k + 2 >= k1) return false;  // the one after is not parsed yet
          ChunkParse& after = parses[static_cast<std::size_t>(k + 2)];
          const std::int64_t meet = ParseOnToStep(*scan, data.Window(), c, after);
          if (meet < 0) return false;
          after.meet = static_cast<std::size_t>(meet);
        }
        parses[static_cast<std::size_t>(k + 1)].skipped = true;
        keepPast(c);
      }
      // The runs of the chunks whose end is known: each from where it came
      // into step (above) to where the next did. Each MCU must begin where
      // the one before ended, the first at bit 0: the file's own parse,
      // through every chunk, without a code that no table has (libjpeg's
      // fast decoder takes one silently as symbol 0, its slow one warns).
      for (auto k = static_cast<std::int32_t>(runs.size()); k < (k1 == chunks ? chunks : k1 - 1);
           ++k) {
        ChunkParse& c = parses[static_cast<std::size_t>(k)];
        if (c.skipped) {
          runs.push_back({&c, 0, 0, known});
          continue;
        }
        const std::size_t first = k == 0 ? 0 : c.meet;
        const auto end = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(c.records.size()),
                                   static_cast<std::int64_t>(first) + mcus - known));
        runs.push_back({&c, first, std::max(first, end), known});
        const McuRun& run = runs.back();
        for (std::size_t i = run.first; i < run.end; ++i, ++known) {
          const McuRecord& m = c.records[i];
          if (m.bit != parsedTo) return false;
          parsedTo = m.bit + m.bits;
          while (started < bands && known == streamFrom(started))
            starts[static_cast<std::size_t>(started++)] = {&runs, runs.size() - 1, i, dc,
                                                           scan.get()};
          for (std::size_t j = 0; j < 3; ++j) dc[j] += m.dc[j];
        }
      }
      if (k1 == chunks) {
        // The last MCU ends in the data's last byte: no bits read past the
        // data (libjpeg warns of them), none left over (nor of those).
        if (known != mcus || started != bands) return false;
        if (parsedTo > std::uint64_t{bytes} * 8 || std::uint64_t{bytes} * 8 - parsedTo >= 8)
          return false;
      }
      // The bands whose MCUs are all known.
      std::int32_t ready = decoded;
      while (ready < started && streamTo(ready) <= known) ++ready;
      ok = DecodeInTurns(
          out, decoded, ready, threads,
          [&](std::int32_t band) {
            const std::int64_t first = std::int64_t{band} * each;
            const std::int64_t end = std::min(rowsTotal, first + each);
            const std::int64_t height = h.height;
            const std::int64_t top = streamFrom(band) / scan->mcusPerRow * scan->mcuHeight;
            const std::int64_t bottom =
                std::min(height, streamTo(band) / scan->mcusPerRow * scan->mcuHeight);
            const auto start = static_cast<std::int32_t>(first * scan->mcuHeight);
            const auto stop = static_cast<std::int32_t>(std::min(height, end * scan->mcuHeight));
            std::vector<std::uint8_t> stream = h.header;
            stream[h.heightAt] = static_cast<std::uint8_t>((bottom - top) >> 8);
            stream[h.heightAt + 1] = static_cast<std::uint8_t>(bottom - top);
            stream.push_back(0xFF);
            stream.push_back(JPEG_EOI);
            std::vector<std::uint8_t> scratch(rowBytes);
            KeptBand at = starts[static_cast<std::size_t>(band)];
            return DecodeBand(stream, static_cast<std::int32_t>(start - top), start, stop - start,
                              out, scratch.data(), InstallKept, &at);
          },
          [](std::int32_t) {});
      if (!ok) return false;
      // The memory of chunks no band left needs, for the chunks to come.
      const std::int64_t needed = decoded < bands ? streamFrom(decoded) : mcus;
      for (; freed < static_cast<std::int32_t>(runs.size()) &&
             runs[static_cast<std::size_t>(freed)].mcu +
                     static_cast<std::int64_t>(runs[static_cast<std::size_t>(freed)].end -
                                               runs[static_cast<std::size_t>(freed)].first) <=
                 needed;
           ++freed) {
        ChunkParse& c = parses[static_cast<std::size_t>(freed)];
        spare.push_back(std::move(c.kept));
        c.records = {};
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return decoded == bands;
}

}  // namespace

std::int32_t JpegBandRowsAhead(std::span<const std::uint8_t> file, int threads) {
  Headers h;
  if (threads < 2 || !ReadHeaders(file, h)) return 0;
  const std::int64_t bandRows = BandRowsOf(h);
  if (bandRows == 0) return 0;
  // Two bands for each thread, so that a turn is not held up by its
  // slowest band for long; as many as kJpegBandAheadBytes of rows hold where those
  // would be more, two bands at least.
  const std::int64_t budget =
      kJpegBandAheadBytes / (std::int64_t{h.width} * 3) / bandRows * bandRows;
  const std::int64_t rows =
      std::min(std::int64_t{2} * threads * bandRows, std::max(2 * bandRows, budget));
  return static_cast<std::int32_t>(std::min<std::int64_t>(h.height, rows));
}

bool DecodeJpegInBands(std::span<const std::uint8_t> file, std::uint8_t* pixels,
                       std::ptrdiff_t stride, int threads,
                       const std::function<void(std::int32_t rows)>& told, std::int32_t rowsHeld,
                       std::size_t chunkBytes, const JpegPassed& passed) {
  Headers h;
  if (threads < 2 || !ReadHeaders(file, h)) return false;
  const std::int32_t bandRows = BandRowsOf(h);
  const std::int32_t ahead = JpegBandRowsAhead(file, threads);
  if (bandRows == 0 || (rowsHeld != 0 && rowsHeld < ahead)) return false;
  BandOutput out{pixels, stride, rowsHeld, h.height, bandRows, ahead, told, {}, 0, {}};
  if (h.interval == 0) return DecodeScanInBands(file, h, out, threads, chunkBytes, passed);
  Intervals in;
  if (!FindIntervals(file, h, in)) return false;
  const auto intervals = static_cast<std::int32_t>(in.starts.size());
  const std::int32_t each = bandRows / in.rowsEach;
  const std::int32_t bands = (intervals + each - 1) / each;
  if (bands < 2) return false;
  out.done.assign(static_cast<std::size_t>(bands), 0);
  const std::size_t rowBytes = static_cast<std::size_t>(h.width) * 3;
  std::int32_t next = 0;
  std::size_t passedTo = 0;  // the file's bytes told passed
  return DecodeInTurns(
      out, next, bands, threads,
      [&](std::int32_t band) {
        const std::int32_t first = band * each, last = std::min(intervals, first + each);
        const int around = in.verticalContext ? 1 : 0;
        const std::int32_t from = std::max(0, first - around),
                           to = std::min(intervals, last + around);
        const std::int32_t top = from * in.rowsEach;
        const std::int32_t bottom =
            std::min<std::int64_t>(h.height, std::int64_t{to} * in.rowsEach);
        const std::int32_t start = first * in.rowsEach;
        const std::int32_t end = std::min<std::int64_t>(h.height, std::int64_t{last} * in.rowsEach);
        std::vector<std::uint8_t> stream = h.header;
        stream[h.heightAt] = static_cast<std::uint8_t>((bottom - top) >> 8);
        stream[h.heightAt + 1] = static_cast<std::uint8_t>(bottom - top);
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
        return DecodeBand(stream, start - top, start, end - start, out, scratch.data());
      },
      [&](std::int32_t next) {
        // The file's bytes before the intervals the bands left read.
        const std::int32_t from = std::max(0, next * each - (in.verticalContext ? 1 : 0));
        const std::size_t to =
            next == bands ? file.size() : in.starts[static_cast<std::size_t>(from)];
        if (passed && to > passedTo) passed(file.subspan(passedTo, to - passedTo));
        passedTo = std::max(passedTo, to);
      });
}

}  // namespace monocolor
