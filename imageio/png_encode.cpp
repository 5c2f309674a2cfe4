// PNG image data on several threads. Each band of rows is filtered and
// deflated on its own by libdeflate, several times faster than zlib for as
// small a stream; as libdeflate ends its stream with a final block, that
// block's flag is cleared and an empty stored block appended (what zlib's
// sync flush writes), found where zlib's inflate says the block starts, so
// that the bands join behind one zlib header with one Adler-32 combined from
// the pieces into one stream. A band starts without the rows before it as
// history, which costs a little on bands this long.
#include "png_encode.h"

#include <monocolor/imageio/byte_sink.h>

#include "bytes.h"
#include "palette_index.h"

#define ZLIB_CONST  // zlib reads what it is given through const pointers
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace monocolor {
namespace {

// Filtered bytes per band: large enough that a band's start without history
// and its block boundary cost little, small enough for a photograph to give
// every core several bands.
constexpr std::size_t kBandBytes = 512u << 10;
// IDAT chunks stay small enough for any decoder's chunk limits.
constexpr std::size_t kMaxIdatBytes = 1u << 20;

enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth, kFilters };

std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Each filter of one row into candidates[f]; the sum of the bytes taken as
// signed values, the usual guess at how well a row will deflate.
void FilterCandidates(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, int bpp,
                      std::uint8_t* const candidates[kFilters], std::uint64_t sums[kFilters]) {
  const std::size_t lead = std::min<std::size_t>(static_cast<std::size_t>(bpp), n);
  std::uint8_t *none = candidates[kNone], *sub = candidates[kSub], *up = candidates[kUp],
               *avg = candidates[kAverage], *paeth = candidates[kPaeth];
  std::memcpy(none, cur, n);
  for (std::size_t i = 0; i < lead; ++i) {
    sub[i] = cur[i];
    up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    avg[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);  // Paeth(0, b, 0) is b
  }
  for (std::size_t i = lead; i < n; ++i) {
    sub[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
    up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    avg[i] = static_cast<std::uint8_t>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
  }
  for (std::size_t i = lead; i < n; ++i)
    paeth[i] = static_cast<std::uint8_t>(cur[i] - Paeth(cur[i - bpp], prev[i], prev[i - bpp]));
  for (int f = 0; f < kFilters; ++f) {
    std::uint64_t sum = 0;
    const std::uint8_t* c = candidates[f];
    for (std::size_t i = 0; i < n; ++i) sum += std::abs(static_cast<std::int8_t>(c[i]));
    sums[f] = sum;
  }
}

// How a band's rows are filtered. Each row's own best guess (adaptive) suits
// most pictures; but a two-tone picture has at most 256 colours, whose exact
// repeats deflate finds best unfiltered, as in a palette image. Each band
// finds which by deflating its first rows both ways, quickly.
enum class RowFilters : std::int8_t { kUnknown = -1, kNone, kAdaptive };

// Why a band could not be encoded: what failed, and zlib's code when it was
// zlib (Z_MEM_ERROR is told as running out of memory).
struct Failure {
  const char* what = nullptr;
  int zlibCode = Z_OK;
};

constexpr char kOutOfMemory[] = "out of memory";
constexpr char kRowsMissing[] = "the image was not read to its end";

// One thread's buffers, its compressor and its inflate state (which finds a
// piece's final block), kept from band to band, and the first failure of the
// band it is on.
struct Worker {
  libdeflate_compressor* compressor = nullptr;
  z_stream inflating{};
  bool inflateReady = false;
  std::vector<std::uint8_t> filtered, zero, rowA, rowB, candidates, deflated, inflated;
  Failure failure;

  bool Fail(const char* what, int zlibCode = Z_OK) {
    if (failure.what == nullptr)
      failure = zlibCode == Z_MEM_ERROR ? Failure{kOutOfMemory} : Failure{what, zlibCode};
    return false;
  }

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    libdeflate_free_compressor(compressor);
    if (inflateReady) inflateEnd(&inflating);
  }
};

struct Piece {
  std::vector<std::uint8_t> deflated;
  std::uint32_t adler = 1;
  std::size_t size = 0;  // filtered bytes in the band
  Failure failure;       // set when the band could not be encoded
};

class BandEncoder {
 public:
  BandEncoder(const PngRows& rows, int level, std::int32_t bandRows)
      : rows_(rows),
        level_(level),
        bandRows_(bandRows),
        bpp_(PngBytesPerPixel(rows)),
        rowBytes_(static_cast<std::size_t>(rows.width) * static_cast<std::size_t>(bpp_)),
        lineBytes_(rowBytes_ + 1),
        trialRows_(static_cast<std::int32_t>(std::min<std::size_t>(
            (kTrialBytes + lineBytes_ - 1) / lineBytes_, static_cast<std::size_t>(bandRows)))),
        choices_(static_cast<std::size_t>(Bands())),
        palette_(PngIndexed(rows) ? rows.palette : std::span<const std::array<std::uint8_t, 3>>{}) {
    for (auto& c : choices_) c = level == 0 ? RowFilters::kNone : RowFilters::kUnknown;
  }

  std::int32_t Bands() const { return (rows_.height - 1) / bandRows_ + 1; }

  // The first row that band, or a band after it, may read: the row above
  // its first, which its filters take.
  std::int32_t FirstRead(std::int32_t band) const { return std::max(0, band * bandRows_ - 1); }

  // False, with the cause in piece.failure, when zlib fails, memory runs out
  // or the rows never come.
  bool Encode(Worker& w, std::int32_t band, Piece& piece) {
    w.failure = {};
    bool ok = false;
    try {
      ok = EncodeBand(w, band, piece);
    } catch (const std::bad_alloc&) {
      w.Fail(kOutOfMemory);
    }
    piece.failure = w.failure;
    return ok;
  }

  // The zlib header for the level, as zlib writes it.
  static void Header(int level, std::vector<std::uint8_t>& out) {
    const unsigned cmf = 0x78;  // deflate, 32 KiB window
    unsigned flg = (level < 2 ? 0u : level < 6 ? 1u : level == 6 ? 2u : 3u) << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out.push_back(static_cast<std::uint8_t>(cmf));
    out.push_back(static_cast<std::uint8_t>(flg));
  }

 private:
  // A band's trial: its first rows, up to this many bytes, deflated both
  // ways (a faster level ranks the two ways differently).
  static constexpr std::size_t kTrialBytes = 64u << 10;

  // The worker's compressor, made on first use.
  libdeflate_compressor* Compressor(Worker& w) const {
    if (w.compressor == nullptr) w.compressor = libdeflate_alloc_compressor(level_);
    if (w.compressor == nullptr) w.Fail(kOutOfMemory);
    return w.compressor;
  }

  // How band filters its rows, found on first asking. Any worker may find it
  // (it depends on the band's rows alone), so none waits for another.
  RowFilters Choice(Worker& w, std::int32_t band) {
    std::atomic_ref<RowFilters> choice(choices_[static_cast<std::size_t>(band)]);
    RowFilters known = choice.load(std::memory_order_acquire);
    if (known != RowFilters::kUnknown) return known;
    const std::int32_t start = band * bandRows_, end = std::min(rows_.height, start + trialRows_);
    std::size_t sizes[2];
    for (RowFilters f : {RowFilters::kNone, RowFilters::kAdaptive}) {
      if (!Filter(w, start, end, f) || !Deflate(w, w.filtered.data(), w.filtered.size()))
        return RowFilters::kUnknown;
      sizes[static_cast<int>(f)] = w.deflated.size();
    }
    known = sizes[1] < sizes[0] ? RowFilters::kAdaptive : RowFilters::kNone;
    choice.store(known, std::memory_order_release);
    return known;
  }

  // Row y of 16-bit samples in PNG's order: big-endian, red first, grey as
  // one sample (the green one) and alpha after.
  const std::uint8_t* DeepPngRow(std::int32_t y, std::uint8_t* dst) const {
    const auto* src = reinterpret_cast<const std::uint16_t*>(rows_.row(y));
    const int samples = BytesPerPixel(rows_.layout), red = RedOffset(rows_.layout);
    const bool alpha = HasAlpha(rows_.layout);
    auto put = [&dst](std::uint16_t v) {
      *dst++ = static_cast<std::uint8_t>(v >> 8);
      *dst++ = static_cast<std::uint8_t>(v);
    };
    std::uint8_t* const start = dst;
    for (std::int32_t x = 0; x < rows_.width; ++x, src += samples) {
      if (rows_.grey) {
        put(src[1]);
      } else {
        put(src[red]), put(src[1]), put(src[2 - red]);
      }
      if (alpha) put(src[3]);
    }
    return start;
  }

  // Row y in PNG byte order: the source row itself when it already is; null
  // when a pixel is not in the palette.
  const std::uint8_t* PngRow(std::int32_t y, std::vector<std::uint8_t>& scratch) const {
    if (rows_.depth == 16) return DeepPngRow(y, scratch.data());
    const std::uint8_t* src = rows_.row(y);
    const int srcBpp = BytesPerPixel(rows_.layout);
    const std::size_t w = static_cast<std::size_t>(rows_.width);
    std::uint8_t* dst = scratch.data();
    if (PngIndexed(rows_)) {
      const int red = RedOffset(rows_.layout);
      for (std::size_t x = 0; x < w; ++x, src += srcBpp)
        if (!palette_.Find(src[red], src[1], src[2 - red], dst[x])) return nullptr;
      return dst;
    }
    if (rows_.grey) {
      if (HasAlpha(rows_.layout)) {
        for (std::size_t x = 0; x < w; ++x) {
          dst[2 * x] = src[4 * x + 1];
          dst[2 * x + 1] = src[4 * x + 3];
        }
      } else {
        for (std::size_t x = 0; x < w; ++x) dst[x] = src[srcBpp * x + 1];
      }
      return dst;
    }
    if (RedOffset(rows_.layout) == 0) return src;
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* s = src + srcBpp * x;
      std::uint8_t* d = dst + srcBpp * x;
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      if (srcBpp == 4) d[3] = s[3];
    }
    return dst;
  }

  // Rows first to end, filtered into w.filtered, each as its band chose, or
  // all as given: a row's filtering depends on it and the row above alone,
  // so any band can redo any rows. False when a choice fails or the rows
  // never come.
  bool Filter(Worker& w, std::int32_t first, std::int32_t end,
              RowFilters given = RowFilters::kUnknown) {
    if (rows_.feed != nullptr && !rows_.feed->WaitFor(end)) return w.Fail(kRowsMissing);
    // The choices first: a trial reuses the buffers below.
    std::vector<RowFilters> ways;
    if (given == RowFilters::kUnknown) {
      for (std::int32_t b = first / bandRows_; b <= (end - 1) / bandRows_; ++b) {
        ways.push_back(Choice(w, b));
        if (ways.back() == RowFilters::kUnknown) return false;
      }
    }
    if (w.zero.size() != rowBytes_) {
      w.zero.assign(rowBytes_, 0);
      w.rowA.resize(rowBytes_);
      w.rowB.resize(rowBytes_);
      w.candidates.resize(rowBytes_ * kFilters);
    }
    w.filtered.resize(static_cast<std::size_t>(end - first) * lineBytes_);
    std::uint8_t* candidates[kFilters];
    for (int f = 0; f < kFilters; ++f) candidates[f] = w.candidates.data() + f * rowBytes_;
    const std::uint8_t* prev = first > 0 ? PngRow(first - 1, w.rowB) : w.zero.data();
    if (prev == nullptr) return w.Fail(kNotInPalette);
    for (std::int32_t y = first; y < end; ++y) {
      const RowFilters way =
          given != RowFilters::kUnknown ? given : ways[y / bandRows_ - first / bandRows_];
      // Alternate scratch rows, so that prev is never the one written.
      std::vector<std::uint8_t>& scratch = (y - first) % 2 == 0 ? w.rowA : w.rowB;
      const std::uint8_t* cur = PngRow(y, scratch);
      if (cur == nullptr) return w.Fail(kNotInPalette);
      std::uint8_t* line = w.filtered.data() + static_cast<std::size_t>(y - first) * lineBytes_;
      if (way == RowFilters::kNone) {
        line[0] = kNone;
        std::memcpy(line + 1, cur, rowBytes_);
      } else {
        std::uint64_t sums[kFilters];
        FilterCandidates(cur, prev, rowBytes_, bpp_, candidates, sums);
        const int best = static_cast<int>(std::min_element(sums, sums + kFilters) - sums);
        line[0] = static_cast<std::uint8_t>(best);
        std::memcpy(line + 1, candidates[best], rowBytes_);
      }
      prev = cur;
    }
    return true;
  }

  bool EncodeBand(Worker& w, std::int32_t band, Piece& piece) {
    const std::int32_t start = band * bandRows_;
    const std::int32_t end = std::min(rows_.height, start + bandRows_);
    if (!Filter(w, start, end)) return false;
    const std::uint8_t* data = w.filtered.data();
    piece.size = static_cast<std::size_t>(end - start) * lineBytes_;
    piece.adler = static_cast<std::uint32_t>(adler32_z(1, data, piece.size));
    if (!Deflate(w, data, piece.size)) return false;
    const bool last = end == rows_.height;
    if (!last && !Unfinal(w, w.deflated)) return false;
    // Copied to fit, so that the pieces hold no more than they need.
    if (band == 0) Header(level_, piece.deflated);
    piece.deflated.insert(piece.deflated.end(), w.deflated.begin(), w.deflated.end());
    return true;
  }

  // Deflates size bytes into w.deflated, a stream of its own.
  bool Deflate(Worker& w, const std::uint8_t* in, std::size_t size) const {
    libdeflate_compressor* c = Compressor(w);
    if (c == nullptr) return false;
    w.deflated.resize(libdeflate_deflate_compress_bound(c, size));
    const std::size_t n =
        libdeflate_deflate_compress(c, in, size, w.deflated.data(), w.deflated.size());
    if (n == 0) return w.Fail("libdeflate failed while deflating");
    w.deflated.resize(n);
    return true;
  }

  // Makes the deflate stream in out one that goes on: its final block's
  // flag cleared, found by inflating it block by block, and an empty stored
  // block after it to end on a byte, as zlib's sync flush does.
  static bool Unfinal(Worker& w, std::vector<std::uint8_t>& out) {
    z_stream& z = w.inflating;
    const int e = w.inflateReady ? inflateReset(&z) : inflateInit2(&z, -15);
    if (e != Z_OK) return w.Fail("zlib could not start inflating", e);
    w.inflateReady = true;
    if (w.inflated.size() < (64u << 10)) w.inflated.resize(64u << 10);
    z.next_in = out.data();
    z.avail_in = static_cast<uInt>(out.size());
    // The bits where the final block starts and ends: zlib stops after every
    // block, the final one too, and tells whether it was the final one.
    std::uint64_t finalStart = 0, finalEnd = 0;
    for (;;) {
      z.next_out = w.inflated.data();
      z.avail_out = static_cast<uInt>(w.inflated.size());
      const int r = inflate(&z, Z_BLOCK);
      if (r == Z_STREAM_END) break;
      if (r != Z_OK && r != Z_BUF_ERROR) return w.Fail("libdeflate's stream would not inflate", r);
      if ((z.data_type & 128) != 0) {
        const std::uint64_t at =
            std::uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
        ((z.data_type & 64) != 0 ? finalEnd : finalStart) = at;
      }
    }
    // The last byte's bits past the final block, zero: the stored block's
    // header (three zero bits) goes there if they are room, and its padding.
    const std::uint64_t unused = std::uint64_t{out.size()} * 8 - finalEnd;
    out[finalStart / 8] &= static_cast<std::uint8_t>(~(1u << (finalStart % 8)));
    if (unused < 3) out.push_back(0);
    for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out.push_back(b);
    return true;
  }

  const PngRows& rows_;
  const int level_;
  const std::int32_t bandRows_;
  const int bpp_;
  const std::size_t rowBytes_, lineBytes_;
  const std::int32_t trialRows_;
  std::vector<RowFilters> choices_;
  const PaletteIndex palette_;
};

}  // namespace

bool PngIndexed(const PngRows& rows) {
  return rows.depth == 8 && !rows.palette.empty() && rows.palette.size() <= 256 && !rows.grey &&
         !HasAlpha(rows.layout);
}

int PngColourType(const PngRows& rows) {
  if (PngIndexed(rows)) return 3;
  const bool alpha = HasAlpha(rows.layout);
  if (rows.grey) return alpha ? 4 : 0;
  return alpha ? 6 : 2;
}

int PngBytesPerPixel(const PngRows& rows) {
  if (PngIndexed(rows)) return 1;
  return ((rows.grey ? 1 : 3) + (HasAlpha(rows.layout) ? 1 : 0)) * (rows.depth / 8);
}

std::int32_t PngBandRows(const PngRows& rows) {
  const std::size_t line = static_cast<std::size_t>(rows.width) * PngBytesPerPixel(rows) + 1;
  return static_cast<std::int32_t>(std::clamp<std::size_t>(
      kBandBytes / line, 1, static_cast<std::size_t>(std::max(rows.height, 1))));
}

std::int32_t PngRowsInFlight(const PngRows& rows, int threads) {
  // The lowest unfinished band's reads, the bands after it on the other
  // threads, and the next one waited for.
  const std::int64_t most =
      (static_cast<std::int64_t>(std::max(threads, 1)) + 2) * PngBandRows(rows) + 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(most, rows.height));
}

void AppendPngChunk(const char type[4], const std::uint8_t* data, std::size_t size,
                    std::vector<std::uint8_t>& out) {
  std::uint8_t head[8];
  StoreBe32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  out.insert(out.end(), head, head + 8);
  if (size > 0) out.insert(out.end(), data, data + size);
  uLong crc = crc32_z(0, head + 4, 4);
  if (size > 0) crc = crc32_z(crc, data, size);
  std::uint8_t tail[4];
  StoreBe32(tail, static_cast<std::uint32_t>(crc));
  out.insert(out.end(), tail, tail + 4);
}

bool AppendPngImageData(const PngRows& rows, int level, int threads, std::int32_t bandRows,
                        std::vector<std::uint8_t>& out, std::string& error) {
  if (rows.width < 1 || rows.height < 1 || level < 0 || level > 9) {
    error = "cannot encode PNG: no pixels or no such compression level";
    return false;
  }
  if (bandRows <= 0) bandRows = PngBandRows(rows);
  BandEncoder encoder(rows, level, std::min(bandRows, rows.height));
  const std::int32_t bands = encoder.Bands();
  std::vector<Piece> pieces(static_cast<std::size_t>(bands));
  const int workers = std::clamp(threads, 1, bands);
  std::atomic<std::int32_t> next{0};
  std::atomic<bool> ok{true};
  // Rows are released as the lowest unfinished band moves down.
  std::mutex finishing;
  std::vector<bool> finished(static_cast<std::size_t>(bands));
  std::int32_t lowest = 0;
  // A band's IDAT chunks; into a sink, every band's but the last (which
  // ends with the stream's Adler-32) as soon as those before it are.
  auto chunks = [&](const Piece& p, std::vector<std::uint8_t>& into) {
    for (std::size_t at = 0; at < p.deflated.size(); at += kMaxIdatBytes)
      AppendPngChunk("IDAT", p.deflated.data() + at,
                     std::min(kMaxIdatBytes, p.deflated.size() - at), into);
  };
  std::int32_t put = 0;
  std::vector<std::uint8_t> putting;
  std::vector<std::vector<std::uint8_t>> spare;
  std::string sinkProblem;
  auto putDone = [&] {
    for (; ok && put < std::min(lowest, bands - 1); ++put) {
      Piece& p = pieces[static_cast<std::size_t>(put)];
      chunks(p, putting);
      if (!PutBytes(rows.sink, out, sinkProblem) || !PutBytes(rows.sink, putting, sinkProblem))
        ok = false;
      // Its buffer for a later band's: no fresh memory a band.
      p.deflated.clear();
      spare.push_back(std::move(p.deflated));
    }
  };
  auto finish = [&](std::int32_t band) {
    if (rows.feed == nullptr && rows.sink == nullptr) return;
    const std::lock_guard lock(finishing);
    finished[static_cast<std::size_t>(band)] = true;
    while (lowest < bands && finished[static_cast<std::size_t>(lowest)]) ++lowest;
    if (rows.feed != nullptr)
      rows.feed->Release(lowest == bands ? rows.height : encoder.FirstRead(lowest));
    if (rows.sink != nullptr) putDone();
  };
  auto work = [&] {
    Worker w;
    for (std::int32_t band; ok && (band = next++) < bands;) {
      Piece& piece = pieces[static_cast<std::size_t>(band)];
      if (rows.sink != nullptr) {
        const std::lock_guard lock(finishing);
        if (!spare.empty()) {
          piece.deflated = std::move(spare.back());
          spare.pop_back();
        }
      }
      if (!encoder.Encode(w, band, piece)) ok = false;
      finish(band);
    }
  };
  if (rows.executor != nullptr) {
    rows.executor->ForEach(workers, workers - 1, [&](std::int32_t) { work(); });
  } else {
    // Each band goes to whichever thread asks next, so threads that cannot be
    // started leave the work to those that were, the calling one at least,
    // and the bytes are the same.
    std::vector<std::jthread> pool;
    try {
      pool.reserve(static_cast<std::size_t>(workers - 1));
      for (int i = 1; i < workers; ++i) pool.emplace_back(work);
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    work();
  }
  if (!sinkProblem.empty()) {
    error = sinkProblem;
    return false;
  }
  if (!ok) {
    // The first band that failed tells why.
    const auto failed = std::find_if(pieces.begin(), pieces.end(),
                                     [](const Piece& p) { return p.failure.what != nullptr; });
    const Failure why = failed != pieces.end() ? failed->failure : Failure{kOutOfMemory};
    error = std::string("cannot encode PNG: ") + why.what;
    if (why.zlibCode != Z_OK) error += std::string(" (") + zError(why.zlibCode) + ")";
    return false;
  }

  uLong adler = adler32_z(0, nullptr, 0);
  for (const Piece& p : pieces)
    adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.size));
  std::uint8_t trailer[4];
  StoreBe32(trailer, static_cast<std::uint32_t>(adler));
  std::vector<std::uint8_t>& last = pieces.back().deflated;
  last.insert(last.end(), trailer, trailer + 4);
  for (std::size_t i = static_cast<std::size_t>(put); i < pieces.size(); ++i)
    chunks(pieces[i], out);
  return true;
}

}  // namespace monocolor
