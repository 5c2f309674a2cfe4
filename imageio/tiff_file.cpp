// TIFF through libtiff, from and into memory.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/tiff.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "colour_profile.h"
#include "exif_block.h"
#include "palette_index.h"

namespace monocolor {
namespace {

// libtiff's largest single allocation: far above any sane strip or tile.
constexpr tmsize_t kMaxAllocation = tmsize_t{256} << 20;
// Tile sizes come in steps of 16 pixels. A tile may reach past the picture
// rounded up to that step as far as this, since writers use one tile size
// for pictures of every size.
constexpr std::uint32_t kTileStep = 16;
constexpr std::uint32_t kLargestSpareTile = 1024;
// A sound file's strips or tiles are decoded once over, to no more than
// the samples of the picture in whole blocks and some samples besides that
// no reader uses; their compressed bytes are read once over. More is a file
// whose blocks share their bytes or whose pixels are mostly of no use.
constexpr std::uint64_t kDecodedPerPictureByte = 4;
constexpr std::uint64_t kReadsPerFileByte = 2;
constexpr std::uint64_t kSpareReadBytes = std::uint64_t{1} << 20;
// The fewest bytes of rows the encoder gives a thread of their own.
constexpr std::uint64_t kLaneBytes = 64 << 10;

// The file libtiff reads from or writes into; a decoder never writes.
struct Memory {
  const std::uint8_t* data = nullptr;
  std::uint64_t size = 0;
  std::vector<std::uint8_t>* out = nullptr;
  std::uint64_t pos = 0;
  std::uint64_t read = 0;  // bytes handed to libtiff so far
};

Memory& M(thandle_t h) { return *static_cast<Memory*>(h); }

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
  Memory& m = M(h);
  if (n < 0 || m.pos >= m.size) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, m.size - m.pos));
  std::memcpy(buffer, m.data + m.pos, count);
  m.pos += count;
  m.read += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t n) {
  Memory& m = M(h);
  if (m.out == nullptr || n < 0) return -1;
  const auto count = static_cast<std::size_t>(n);
  if (m.pos + count > m.out->size()) m.out->resize(static_cast<std::size_t>(m.pos + count));
  std::memcpy(m.out->data() + m.pos, buffer, count);
  m.pos += count;
  m.size = m.out->size();
  m.data = m.out->data();
  return n;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
  Memory& m = M(h);
  // Offsets are unsigned; a step back from the current place wraps around.
  const std::uint64_t base = whence == SEEK_CUR ? m.pos : whence == SEEK_END ? m.size : 0;
  const std::uint64_t pos = base + offset;
  if (pos > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  m.pos = pos;
  return pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return M(h).size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// The first error libtiff reports is the cause; warnings are not failures.
int OnError(TIFF*, void* user, const char*, const char* format, va_list args) {
  auto& message = *static_cast<std::string*>(user);
  if (message.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    message = text;
  }
  return 1;
}
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

Tiff Open(Memory& memory, const char* mode, std::string& message) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
  Tiff tif(TIFFClientOpenExt("TIFF", mode, &memory, ReadProc, WriteProc, SeekProc, CloseProc,
                             SizeProc, MapProc, UnmapProc, options));
  TIFFOpenOptionsFree(options);
  return tif;
}

// What of libtiff's message is a plain statement: without where it happened
// (scanlines, strips, the file's name), which our own message says in words
// of its own, and without its apologies. Empty when nothing plain is left.
std::string Plain(const std::string& message) {
  std::string m = message;
  for (const char* prefix : {"TIFF: ", "Sorry, "})
    if (m.rfind(prefix, 0) == 0) m.erase(0, std::strlen(prefix));
  // " at scanline 12", " of strip 0", ", tile 3" and the like.
  for (const char* place : {"scanline ", "line ", "row ", "strip ", "tile "}) {
    for (std::size_t at = m.find(place); at != std::string::npos; at = m.find(place, at)) {
      std::size_t end = at + std::strlen(place);
      if (end >= m.size() || !std::isdigit(static_cast<unsigned char>(m[end]))) {
        at = end;
        continue;
      }
      while (end < m.size() && std::isdigit(static_cast<unsigned char>(m[end]))) ++end;
      for (const char* before : {" at ", " for ", " on ", " of ", " in ", ", ", " "}) {
        const std::size_t n = std::strlen(before);
        if (at >= n && m.compare(at - n, n, before) == 0) {
          at -= n;
          break;
        }
      }
      m.erase(at, end - at);
    }
  }
  for (const char* detail : {"; got", " (", "\n"}) m.erase(std::min(m.find(detail), m.size()));
  while (!m.empty() && std::strchr(" .,;:", m.back()) != nullptr) m.pop_back();
  // "Not enough data", but "LZW ..." as it is.
  if (m.size() > 1 && std::isupper(static_cast<unsigned char>(m[0])) &&
      std::islower(static_cast<unsigned char>(m[1])))
    m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
  return m;
}

bool Fail(std::string& error, const std::string& what, const std::string& message) {
  const std::string plain = Plain(message);
  error = plain.empty() ? what : what + ": " + plain;
  return false;
}

bool Multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
  return !__builtin_mul_overflow(a, b, &product);
}

std::uint64_t Blocks(std::uint64_t length, std::uint64_t block) {
  return length / block + (length % block != 0);
}

// The file's own header and directories, read without libtiff for what
// libtiff hides: how many extra samples a page declares (libtiff declares
// the samples a file leaves undeclared as extra samples of no kind).
struct RawTiff {
  std::span<const std::uint8_t> file;
  bool bigEndian = false, big = false;  // byte order; BigTIFF
  std::uint64_t first = 0;              // the first directory's offset

  int offsetBytes() const { return big ? 8 : 4; }
  int countBytes() const { return big ? 8 : 2; }
  int entryBytes() const { return big ? 20 : 12; }

  std::optional<std::uint64_t> at(std::uint64_t offset, int bytes) const {
    if (offset > file.size() || file.size() - offset < static_cast<std::uint64_t>(bytes))
      return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | file[offset + (bigEndian ? i : bytes - 1 - i)];
    return v;
  }
};

std::optional<RawTiff> RawOf(std::span<const std::uint8_t> file) {
  RawTiff t{file};
  if (file.size() < 8 || file[0] != file[1] || (file[0] != 'I' && file[0] != 'M'))
    return std::nullopt;
  t.bigEndian = file[0] == 'M';
  const auto version = t.at(2, 2);
  t.big = version == 43;
  if (!t.big && version != 42) return std::nullopt;
  const auto first = t.at(t.big ? 8 : 4, t.offsetBytes());
  if (!first) return std::nullopt;
  t.first = *first;
  return t;
}

// The count of the entry of tag in the directory at offset, if it has one.
std::optional<std::uint64_t> EntryCount(const RawTiff& t, std::uint64_t directory,
                                        std::uint16_t tag) {
  const auto entries = t.at(directory, t.countBytes());
  if (!entries) return std::nullopt;
  std::uint64_t place = directory + t.countBytes();
  for (std::uint64_t i = 0; i < *entries; ++i, place += t.entryBytes()) {
    const auto found = t.at(place, 2);
    if (!found) return std::nullopt;
    if (*found == tag) return t.at(place + 4, t.offsetBytes());
  }
  return std::nullopt;
}

// Where the directory at offset says the next one is, if it can be read.
std::optional<std::uint64_t> NextDirectory(const RawTiff& t, std::uint64_t directory) {
  const auto entries = t.at(directory, t.countBytes());
  std::uint64_t skip = 0;
  if (!entries || !Multiply(*entries, t.entryBytes(), skip) || skip > t.file.size())
    return std::nullopt;
  return t.at(directory + t.countBytes() + skip, t.offsetBytes());
}

// A photometric interpretation's pictures in words ("an RGB picture") and
// the samples their colours take.
struct Kind {
  const char* picture;
  std::uint16_t colours;
};

std::optional<Kind> KindOf(TIFF* tif, std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      return Kind{"a grey picture", 1};
    case PHOTOMETRIC_PALETTE:
      return Kind{"a palette picture", 1};
    case PHOTOMETRIC_MASK:
      return Kind{"a mask", 1};
    case PHOTOMETRIC_RGB:
      return Kind{"an RGB picture", 3};
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inks = 4;
      TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks);
      return Kind{"a CMYK picture", std::max<std::uint16_t>(inks, 1)};
    }
    case PHOTOMETRIC_YCBCR:
      return Kind{"a YCbCr picture", 3};
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return Kind{"a Lab picture", 3};
    case PHOTOMETRIC_LOGL:
      return Kind{"a LogL picture", 1};
    case PHOTOMETRIC_LOGLUV:
      return Kind{"a LogLuv picture", 3};
    default:
      return std::nullopt;  // libtiff renders none of the others
  }
}

// How the picture is cut into strips or tiles, checked against the picture
// before anything is decoded.
struct Layout {
  bool tiled = false;
  std::uint32_t width = 0, height = 0;  // a block's; a strip's rows are those that exist
  std::uint32_t planes = 1;             // of separate planes, those of use
  std::uint64_t bytes = 0;              // a block of one plane, decoded
  std::uint64_t rowBytes = 0;           // a row of it
  std::uint64_t across = 0, down = 0;   // blocks over the picture, per plane
};

bool LayoutOf(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint32_t planes, Layout& l,
              std::string& message, std::string& error) {
  l.tiled = TIFFIsTiled(tif);
  l.planes = planes;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.height);
  } else {
    l.width = width;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.height);
    l.height = std::min(l.height, height);  // one strip of the rows there are
  }
  l.bytes = l.tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  l.rowBytes = l.tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);
  if (l.width == 0 || l.height == 0 || l.bytes == 0 || l.rowBytes == 0)
    return Fail(error, "invalid TIFF layout", message);
  if (l.bytes > static_cast<std::uint64_t>(kMaxAllocation))
    return Fail(error, "TIFF strips or tiles of more than 256 MB are not supported", "");
  auto spare = [](std::uint32_t length) {
    return std::max<std::uint64_t>(Blocks(length, kTileStep) * kTileStep, kLargestSpareTile);
  };
  if (l.tiled && (l.width > spare(width) || l.height > spare(height))) {
    error = "tiles of " + std::to_string(l.width) + " x " + std::to_string(l.height) +
            " pixels on a " + std::to_string(width) + " x " + std::to_string(height) + " picture";
    return false;
  }
  l.across = Blocks(width, l.width);
  l.down = Blocks(height, l.height);
  return true;
}

// What decoding may cost and has cost: the bytes libtiff was asked to decode
// and the bytes of the file its decoding of strips or tiles read.
struct Budget {
  std::uint64_t decoded = 0, decodable = 0;
  std::uint64_t read = 0, readable = 0;
};

// The budget for a layout's blocks of the picture's samples, used of them
// of bits each, in a file of fileBytes.
Budget BudgetFor(const Layout& l, std::uint32_t used, std::uint16_t bits, std::uint64_t fileBytes) {
  Budget b;
  const std::uint64_t rowBytes = (std::uint64_t{l.width} * used * bits + 7) / 8;
  std::uint64_t blockBytes = 0, bytes = 0;
  if (!Multiply(rowBytes, l.height, blockBytes) ||
      !Multiply(blockBytes, l.across * l.down, bytes) ||
      !Multiply(bytes, kDecodedPerPictureByte, b.decodable))
    b.decodable = 0;  // the first block is over it: refused, not wrapped round
  b.readable = kReadsPerFileByte * fileBytes + kSpareReadBytes;
  return b;
}

constexpr const char* kDecodesTooMuch =
    "the TIFF strips or tiles decode to far more than the picture's bytes";
constexpr const char* kReadsTooMuch = "the TIFF strips or tiles read the same bytes over and over";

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

// The rows told so far, told in order by whichever thread finishes the
// blocks that complete them, one at a time; a block is decoded only into
// rows the caller has made room for (below told + rowsAtOnce).
class RowTeller {
 public:
  explicit RowTeller(const Decoding& blocks)
      : blocks_(blocks), finished_(blocks.progress != nullptr ? blocks.count : 0) {}

  // False once decoding stops.
  bool WaitForRoom(std::uint64_t block, const std::atomic<bool>& stop) const {
    if (blocks_.progress == nullptr) return true;
    const std::int32_t end = blocks_.rowsAfter(block + 1);
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const std::int32_t now = told_.load(std::memory_order_acquire);
      if (end - now <= blocks_.progress->rowsAtOnce) return true;
      told_.wait(now, std::memory_order_acquire);
    }
  }
  void Finished(std::uint64_t block) {
    if (blocks_.progress == nullptr) return;
    const std::lock_guard lock(telling_);
    finished_[static_cast<std::size_t>(block)] = true;
    while (done_ < finished_.size() && finished_[static_cast<std::size_t>(done_)]) ++done_;
    const std::int32_t rows = blocks_.rowsAfter(done_);
    if (rows <= told_.load(std::memory_order_relaxed)) return;
    blocks_.progress->rows(rows);
    told_.store(rows, std::memory_order_release);
    told_.notify_all();
  }
  // Wakes the waiting threads when decoding stops.
  void Stop() {
    told_.fetch_add(1, std::memory_order_release);
    told_.notify_all();
  }

 private:
  const Decoding& blocks_;
  std::mutex telling_;
  std::vector<bool> finished_;
  std::uint64_t done_ = 0;
  mutable std::atomic<std::int32_t> told_{0};
};

// What the threads' buffers may hold together, at most, beside the picture.
constexpr std::uint64_t kPictureBytesPerLaneByte = 4;
// The blocks decoded between one look at their outcomes and the next.
constexpr std::uint64_t kBlocksPerRound = std::uint64_t{1} << 16;

// Blocks decoded on up to threads threads, first already readied, with the
// outcome one thread decoding them in order has: the error of the first
// block that fails, the budget passed at the block that passes it. Each
// thread takes the next block not taken and stops once any block has failed
// or the bytes read pass the budget, so that the blocks taken are always the
// first ones and those past the failure few.
bool DecodeBlocks(Lane& first, const Decoding& blocks, int threads, std::uint64_t pictureBytes,
                  Budget& budget, std::string& error) {
  std::uint64_t within = 0;  // the blocks before the decoded bytes pass the budget
  for (std::uint64_t spent = budget.decoded; within < blocks.count; ++within) {
    const std::uint64_t cost = blocks.cost(first.tif, within);
    if (cost > budget.decodable || spent > budget.decodable - cost) break;
    spent += cost;
  }
  const std::uint64_t held = std::max<std::uint64_t>(blocks.laneBytes, 1);
  const std::uint64_t lanes = std::min(
      {static_cast<std::uint64_t>(std::max(threads, 1)), std::max<std::uint64_t>(within, 1),
       std::max<std::uint64_t>(pictureBytes / held / kPictureBytesPerLaneByte, 1)});
  std::vector<Lane> others(static_cast<std::size_t>(lanes - 1));
  // A handle opens at the first page; a later page's directory is found by
  // its offset, at once.
  const std::uint64_t directory = TIFFCurrentDirOffset(first.tif);
  auto readied = [&](Lane& lane) {
    if (lane.tif != nullptr || lane.unusable) return !lane.unusable;
    try {
      lane.ownMemory = Memory{first.memory->data, first.memory->size};
      lane.own = Open(lane.ownMemory, "rm", lane.ownMessage);
      lane.tif = lane.own.get();
      lane.memory = &lane.ownMemory;
      lane.message = &lane.ownMessage;
      std::string ignored;
      lane.unusable = lane.tif == nullptr ||
                      (TIFFCurrentDirOffset(lane.tif) != directory &&
                       !TIFFSetSubDirectory(lane.tif, directory)) ||
                      !blocks.ready(lane, ignored);
    } catch (const std::bad_alloc&) {
      lane.unusable = true;  // the other threads take its blocks
    }
    return !lane.unusable;
  };

  std::vector<std::uint64_t> reads;
  RowTeller teller(blocks);
  bool ok = true;
  for (std::uint64_t start = 0; ok && start < within; start += kBlocksPerRound) {
    const std::uint64_t end = std::min(within, start + kBlocksPerRound);
    reads.assign(static_cast<std::size_t>(end - start), 0);
    std::atomic<std::uint64_t> next{start}, read{budget.read};
    std::atomic<bool> stop{false};
    auto run = [&](Lane& lane) {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::uint64_t i = next.fetch_add(1);
        if (i >= end) return;
        if (!teller.WaitForRoom(i, stop)) return;
        lane.decoded += blocks.cost(lane.tif, i);
        const std::uint64_t before = lane.memory->read;
        bool done = false;
        try {
          done = blocks.decode(lane, i, lane.why);
        } catch (...) {
          lane.thrown = std::current_exception();
        }
        const std::uint64_t bytes = lane.memory->read - before;
        reads[i - start] = bytes;
        if (!done) {
          lane.failed = i;
          stop = true;
          teller.Stop();
          return;
        }
        if (read.fetch_add(bytes) + bytes > budget.readable) {
          stop = true;
          teller.Stop();
          return;
        }
        teller.Finished(i);
      }
    };
    {
      // A thread that cannot be started leaves its blocks to the others.
      std::vector<std::jthread> workers;
      workers.reserve(others.size());
      for (Lane& lane : others) {
        try {
          workers.emplace_back([&] {
            if (readied(lane)) run(lane);
          });
        } catch (const std::system_error&) {
        }
      }
      run(first);
    }
    const Lane* failing = first.failed < end ? &first : nullptr;
    for (const Lane& lane : others)
      if (lane.failed < (failing != nullptr ? failing->failed : end)) failing = &lane;
    const std::uint64_t taken = std::min(next.load(), end);
    for (std::uint64_t i = start; ok && i < taken; ++i) {
      if (failing != nullptr && i == failing->failed) {
        if (failing->thrown) std::rethrow_exception(failing->thrown);
        error = failing->why;
        ok = false;
      } else if ((budget.read += reads[i - start]) > budget.readable) {
        error = kReadsTooMuch;
        ok = false;
      }
    }
  }
  budget.decoded += first.decoded;
  for (const Lane& lane : others) budget.decoded += lane.decoded;
  if (ok && within < blocks.count) {
    error = kDecodesTooMuch;
    ok = false;
  }
  return ok;
}

// Why blocks [first, end) of count could not be read: data past the end of
// the file, or libtiff's reason, in our words.
std::string Unreadable(TIFF* tif, const Layout& l, std::uint32_t first, std::uint32_t end,
                       std::uint64_t count, const Memory& memory, const std::string& message) {
  const std::string cutShort = "the TIFF picture data is cut short";
  for (std::uint32_t i = first; i < end; ++i) {
    const std::uint64_t offset = TIFFGetStrileOffset(tif, i);
    if (offset > memory.size || TIFFGetStrileByteCount(tif, i) > memory.size - offset)
      return cutShort;
  }
  const std::string plain = Plain(message);
  if (plain.rfind("not enough data", 0) == 0 || plain.find("Read error") != std::string::npos ||
      plain.find("Seek error") != std::string::npos)
    return cutShort;
  const char* kind = l.tiled ? "tile" : "strip";
  std::string what = std::string("TIFF ") + kind + " " + std::to_string(first + 1) + " of " +
                     std::to_string(count) + " cannot be decoded";
  if (end - first > 1)
    what = std::string("TIFF ") + kind + "s " + std::to_string(first + 1) + " to " +
           std::to_string(end) + " of " + std::to_string(count) + " cannot be decoded";
  return plain.empty() ? what : what + ": " + plain;
}

std::uint8_t To8(std::uint32_t v, std::uint16_t bits) {
  if (bits == 16) return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
  if (bits == 8) return static_cast<std::uint8_t>(v);
  return static_cast<std::uint8_t>(v * 255 / ((1u << bits) - 1));
}

// Colour over associated alpha back to the colour itself.
template <typename Sample>
void Unpremultiply(Sample* p, std::size_t samples) {
  constexpr std::uint32_t kOne = std::numeric_limits<Sample>::max();
  for (std::size_t i = 0; i < samples; i += 4) {
    const std::uint32_t a = p[i + 3];
    for (int c = 0; c < 3; ++c) {
      Sample& v = p[i + c];
      v = a == 0 ? 0 : static_cast<Sample>(std::min<std::uint32_t>(kOne, (v * kOne + a / 2) / a));
    }
  }
}

void Unpremultiply(Raster& r) {
  if (r.depth == 16)
    Unpremultiply(reinterpret_cast<std::uint16_t*>(r.pixels.data()), r.pixels.size() / 2);
  else
    Unpremultiply(r.pixels.data(), r.pixels.size());
}

// How the samples of an RGB, grey or palette file map to the raster.
struct Samples {
  std::uint16_t bits, perPixel, colours;
  bool alpha, associated, inverted, separate;
  std::vector<std::array<std::uint8_t, 3>> palette;  // colours of the indices, if any
};

// A palette's colours; libtiff's colour maps are 16-bit, but some files hold
// 8-bit values in them, which libtiff takes as they are when all are below 256.
bool PaletteOf(TIFF* tif, std::uint16_t bits, Samples& s, std::string& error) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr ||
      green == nullptr || blue == nullptr) {
    error = "the TIFF palette is missing";
    return false;
  }
  const std::size_t n = std::size_t{1} << bits;
  bool sixteen = false;
  for (std::size_t i = 0; i < n; ++i) sixteen = sixteen || (red[i] | green[i] | blue[i]) > 255;
  const int shift = sixteen ? 8 : 0;
  for (std::size_t i = 0; i < n; ++i)
    s.palette.push_back({static_cast<std::uint8_t>(red[i] >> shift),
                         static_cast<std::uint8_t>(green[i] >> shift),
                         static_cast<std::uint8_t>(blue[i] >> shift)});
  return true;
}

// Sample i of a row of samples of bits each (libtiff gives 16-bit samples in
// native byte order, smaller ones packed from the high bit).
std::uint32_t SampleAt(const std::uint8_t* row, std::uint64_t i, std::uint16_t bits) {
  if (bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
  }
  if (bits == 8) return row[i];
  const std::uint64_t bit = i * bits;
  return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// RGB, grey and palette files, in strips or tiles, either planar
// configuration: read block by block, sample by sample, into the raster,
// blocks on threads of their own.
bool ReadDirect(Lane& first, const Samples& s, const Layout& l, Budget& budget, Raster& r,
                int threads, DecodeProgress* progress, std::string& error) {
  const auto width = static_cast<std::uint32_t>(r.width);
  const auto height = static_cast<std::uint32_t>(r.height);
  const std::uint32_t inBlock = s.separate ? 1 : s.perPixel;
  if (l.rowBytes < (std::uint64_t{l.width} * inBlock * s.bits + 7) / 8 ||
      l.bytes / l.rowBytes < l.height)
    return Fail(error, "invalid TIFF layout", *first.message);
  const int bpp = r.pixelBytes();
  const bool deep = r.depth == 16;
  const std::uint64_t count =
      l.tiled ? TIFFNumberOfTiles(first.tif) : TIFFNumberOfStrips(first.tif);
  // Block i's place: planes, then rows of blocks, then blocks along a row.
  struct Place {
    std::uint32_t plane, x0, y0, rows;
  };
  auto place = [&l, height](std::uint64_t i) {
    Place p;
    p.plane = static_cast<std::uint32_t>(i / (l.down * l.across));
    p.y0 = static_cast<std::uint32_t>(i / l.across % l.down * l.height);
    p.x0 = static_cast<std::uint32_t>(i % l.across * l.width);
    p.rows = std::min(l.height, height - p.y0);
    return p;
  };
  Decoding blocks;
  blocks.count = l.planes * l.down * l.across;  // no more than the picture's samples
  blocks.cost = [&](TIFF* tif, std::uint64_t i) {
    return l.tiled ? l.bytes : TIFFVStripSize64(tif, place(i).rows);
  };
  blocks.laneBytes = l.bytes;
  blocks.ready = [&l](Lane& lane, std::string&) {
    lane.block.resize(static_cast<std::size_t>(l.bytes));
    return true;
  };
  blocks.decode = [&](Lane& lane, std::uint64_t at, std::string& why) {
    const Place p = place(at);
    TIFF* tif = lane.tif;
    const std::uint32_t index = l.tiled ? TIFFComputeTile(tif, p.x0, p.y0, 0, p.plane)
                                        : TIFFComputeStrip(tif, p.y0, p.plane);
    lane.message->clear();
    // Some codecs leave the rows of broken data as they were: as nothing,
    // not as the block this thread decoded before.
    std::fill(lane.block.begin(), lane.block.end(), 0);
    std::uint8_t* block = lane.block.data();
    const tmsize_t got =
        l.tiled ? TIFFReadEncodedTile(tif, index, block, static_cast<tmsize_t>(l.bytes))
                : TIFFReadEncodedStrip(tif, index, block, static_cast<tmsize_t>(l.bytes));
    if (got < 0) {
      why = Unreadable(tif, l, index, index + 1, count, *lane.memory, *lane.message);
      return false;
    }
    if (static_cast<std::uint64_t>(got) / l.rowBytes < (l.tiled ? l.height : p.rows)) {
      why = "the TIFF picture data is cut short";
      return false;
    }
    const std::uint32_t cols = std::min(l.width, width - p.x0);
    for (std::uint32_t y = 0; y < p.rows; ++y) {
      const std::uint8_t* src = block + l.rowBytes * y;
      std::uint8_t* dst = r.row(static_cast<std::int32_t>(p.y0 + y)) + std::size_t{p.x0} * bpp;
      std::uint64_t i = 0;  // the sample in the row
      for (std::uint32_t x = 0; x < cols; ++x, dst += bpp) {
        for (std::uint32_t k = 0; k < inBlock; ++k, ++i) {
          const std::uint32_t sample = p.plane + k;  // which of the file's samples
          const std::uint32_t v = SampleAt(src, i, s.bits);
          if (deep) {
            // 16-bit grey or RGB samples, kept.
            auto* to = reinterpret_cast<std::uint16_t*>(dst);
            const auto v16 =
                static_cast<std::uint16_t>(s.inverted && sample < s.colours ? 65535 - v : v);
            if (sample < s.colours && s.colours == 1)
              to[0] = to[1] = to[2] = v16;
            else if (sample < s.colours)
              to[sample] = v16;
            else if (s.alpha && sample == s.colours)
              to[3] = v16;
          } else if (sample < s.colours && !s.palette.empty()) {
            std::memcpy(dst, s.palette[v].data(), 3);
          } else if (sample < s.colours) {
            std::uint8_t v8 = To8(v, s.bits);
            if (s.inverted) v8 = static_cast<std::uint8_t>(255 - v8);
            if (s.colours == 1)
              dst[0] = dst[1] = dst[2] = v8;
            else
              dst[sample] = v8;
          } else if (s.alpha && sample == s.colours) {
            dst[3] = To8(v, s.bits);
          }
        }
      }
    }
    return true;
  };
  // Rows come in order only from blocks in order of rows.
  if (progress != nullptr && l.planes == 1) {
    blocks.progress = progress;
    blocks.rowsAfter = [&l, height](std::uint64_t n) {
      return static_cast<std::int32_t>(std::min<std::uint64_t>(n / l.across * l.height, height));
    };
  }
  std::string unused;
  blocks.ready(first, unused);
  return DecodeBlocks(first, blocks, threads, static_cast<std::uint64_t>(r.stride()) * height,
                      budget, error);
}

// Everything else libtiff can render (YCbCr, CMYK, Lab...) through its RGBA
// interface, rows as stored, a band of strips or tiles at a time, bands on
// threads of their own.
bool ReadRendered(Lane& first, const Layout& l, Budget& budget, Raster& r, int threads,
                  std::string& error) {
  const auto width = static_cast<std::uint32_t>(r.width);
  const auto height = static_cast<std::uint32_t>(r.height);
  std::uint64_t bandPixels = 0;
  const bool bandFits = Multiply(width, l.height, bandPixels) &&
                        bandPixels <= static_cast<std::uint64_t>(kMaxAllocation) / 4;
  Decoding blocks;
  blocks.count = l.down;
  blocks.cost = [&](TIFF* tif, std::uint64_t i) {
    const auto rows =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(l.height, height - i * l.height));
    return (l.tiled ? l.across * l.bytes : TIFFVStripSize64(tif, rows)) * l.planes;
  };
  blocks.laneBytes = bandPixels * 4;
  blocks.ready = [&](Lane& lane, std::string& why) {
    char text[1024] = "";
    auto img = std::make_unique<TIFFRGBAImage>();
    if (!TIFFRGBAImageBegin(img.get(), lane.tif, 1, text))
      return Fail(why, "unsupported TIFF image", text[0] ? text : *lane.message);
    lane.rgba.reset(img.release());
    lane.rgba->req_orientation = lane.rgba->orientation;
    if (lane.rgba->width != width || lane.rgba->height != height)
      return Fail(why, "invalid TIFF image size", *lane.message);
    if (!bandFits)
      return Fail(why, "TIFF strips or tiles of more than 256 MB are not supported", "");
    lane.band.resize(static_cast<std::size_t>(bandPixels));
    return true;
  };
  if (!blocks.ready(first, error)) return false;
  const bool alpha = first.rgba->alpha != 0;
  r.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  r.pixels.assign(static_cast<std::size_t>(r.stride() * r.height), 0);
  const std::uint64_t count =
      l.tiled ? TIFFNumberOfTiles(first.tif) : TIFFNumberOfStrips(first.tif);
  blocks.decode = [&](Lane& lane, std::uint64_t i, std::string& why) {
    const auto y0 = static_cast<std::uint32_t>(i * l.height);
    const std::uint32_t rows = std::min(l.height, height - y0);
    lane.rgba->row_offset = static_cast<int>(y0);
    lane.rgba->col_offset = 0;
    lane.message->clear();
    std::fill(lane.band.begin(), lane.band.end(), 0);
    if (!TIFFRGBAImageGet(lane.rgba.get(), lane.band.data(), width, rows)) {
      TIFF* tif = lane.tif;
      const std::uint32_t from =
          l.tiled ? TIFFComputeTile(tif, 0, y0, 0, 0) : TIFFComputeStrip(tif, y0, 0);
      const auto to = static_cast<std::uint32_t>(from + (l.tiled ? l.across : 1));
      why = Unreadable(tif, l, from, to, count, *lane.memory, *lane.message);
      return false;
    }
    std::uint8_t* dst = r.row(static_cast<std::int32_t>(y0));
    for (std::size_t k = 0; k < std::size_t{width} * rows; ++k) {
      const std::uint32_t p = lane.band[k];
      *dst++ = static_cast<std::uint8_t>(TIFFGetR(p));
      *dst++ = static_cast<std::uint8_t>(TIFFGetG(p));
      *dst++ = static_cast<std::uint8_t>(TIFFGetB(p));
      if (alpha) *dst++ = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    return true;
  };
  if (!DecodeBlocks(first, blocks, threads, r.pixels.size(), budget, error)) return false;
  // libtiff hands out colour over alpha, whichever kind the file holds.
  if (alpha) Unpremultiply(r);
  return true;
}

// Text tags of a TIFF file's first directory that EXIF keeps in its IFD0,
// under the same numbers.
constexpr ttag_t kTextTags[] = {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,     TIFFTAG_MODEL,
                                TIFFTAG_SOFTWARE,         TIFFTAG_DATETIME, TIFFTAG_ARTIST,
                                TIFFTAG_COPYRIGHT};

// An entry of format and count, data zeroed, added to content.
unsigned char* AddEntry(ExifContent* content, ExifMem* mem, ExifTag tag, ExifFormat format,
                        std::size_t count) {
  const std::size_t size = count * exif_format_get_size(format);
  if (count == 0 || size == 0 || size > (1u << 24)) return nullptr;
  ExifEntry* e = exif_entry_new_mem(mem);
  if (e == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
  if (bytes != nullptr) {
    e->tag = tag;
    e->format = format;
    e->components = count;
    e->size = static_cast<unsigned int>(size);
    e->data = bytes;
    exif_content_add_entry(content, e);
  }
  exif_entry_unref(e);
  return bytes;
}

// The nearest fraction to v with terms that fit, as EXIF stores rationals
// (libtiff hands them out as floating point).
template <typename Rational, typename Term>
Rational ToRational(double v) {
  const double most = static_cast<double>(std::numeric_limits<Term>::max());
  if (!std::isfinite(v) || std::abs(v) > most) return {0, 1};
  // Continued fractions: h/k converges on v.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0, x = v;
  for (int i = 0; i < 32; ++i) {
    const double a = std::floor(x);
    const double h = a * h1 + h0, k = a * k1 + k0;
    if (std::abs(h) > most || k > most) break;
    h0 = h1, h1 = h, k0 = k1, k1 = k;
    if (std::abs(v - h / k) <= std::abs(v) * 1e-7 || x == a) break;
    x = 1 / (x - a);
  }
  Rational r = {0, 1};
  if (k1 == 0) return r;
  r.numerator = static_cast<decltype(r.numerator)>(h1);
  r.denominator = static_cast<decltype(r.denominator)>(k1);
  return r;
}

// One tag of the EXIF or GPS directory libtiff has read, into content.
void CopyTag(TIFF* tif, ttag_t tag, ExifContent* content, ExifMem* mem) {
  const TIFFField* f = TIFFFindField(tif, tag, TIFF_ANY);
  if (f == nullptr) return;
  const int held = TIFFFieldSetGetSize(f);  // bytes per value as libtiff holds it
  std::uint32_t count = 0;
  const void* values = nullptr;
  union {
    std::uint8_t u8;
    std::uint16_t u16;
    std::uint32_t u32;
    float f32;
    double f64;
  } one = {};
  // Tags libtiff does not know come with a count, whatever their type.
  if (TIFFFieldPassCount(f)) {
    if (TIFFFieldReadCount(f) == TIFF_VARIABLE2) {
      if (!TIFFGetField(tif, tag, &count, &values)) return;
    } else {
      std::uint16_t n = 0;
      if (!TIFFGetField(tif, tag, &n, &values)) return;
      count = n;
    }
  } else if (TIFFFieldDataType(f) == TIFF_ASCII) {
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || text == nullptr) return;
    values = text;
    count = static_cast<std::uint32_t>(std::strlen(text) + 1);
  } else if (TIFFFieldReadCount(f) == 1) {
    if (!TIFFGetField(tif, tag, &one)) return;
    values = &one;
    count = 1;
  } else if (TIFFFieldReadCount(f) > 1) {
    if (!TIFFGetField(tif, tag, &values)) return;
    count = static_cast<std::uint32_t>(TIFFFieldReadCount(f));
  }
  if (values == nullptr || count == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(values);
  const auto exifTag = static_cast<ExifTag>(tag);
  constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;
  auto real = [&](std::uint32_t i) {
    if (held == 8) return reinterpret_cast<const double*>(in)[i];
    return static_cast<double>(reinterpret_cast<const float*>(in)[i]);
  };
  unsigned char* out = nullptr;
  switch (TIFFFieldDataType(f)) {
    case TIFF_ASCII:
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      if (held != 1) return;
      out = AddEntry(content, mem, exifTag,
                     TIFFFieldDataType(f) == TIFF_ASCII  ? EXIF_FORMAT_ASCII
                     : TIFFFieldDataType(f) == TIFF_BYTE ? EXIF_FORMAT_BYTE
                                                         : EXIF_FORMAT_UNDEFINED,
                     count);
      if (out != nullptr) std::memcpy(out, in, count);
      break;
    case TIFF_SHORT:
      if (held != 2) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_SHORT, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_short(out + 2 * i, kOrder, reinterpret_cast<const std::uint16_t*>(in)[i]);
      break;
    case TIFF_LONG:
      if (held != 4) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_LONG, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_long(out + 4 * i, kOrder, reinterpret_cast<const std::uint32_t*>(in)[i]);
      break;
    case TIFF_RATIONAL:
      if (held != 4 && held != 8) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_RATIONAL, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i)
        exif_set_rational(out + 8 * i, kOrder,
                          ToRational<ExifRational, std::uint32_t>(std::max(0.0, real(i))));
      break;
    case TIFF_SRATIONAL:
      if (held != 4 && held != 8) return;
      out = AddEntry(content, mem, exifTag, EXIF_FORMAT_SRATIONAL, count);
      for (std::uint32_t i = 0; out != nullptr && i < count; ++i) {
        const ExifSRational r = ToRational<ExifSRational, std::int32_t>(real(i));
        exif_set_srational(out + 8 * i, kOrder, r);
      }
      break;
    default:
      break;  // signed bytes and shorts, floats: no EXIF tag libtiff knows has them
  }
}

// The EXIF or GPS directory the current one points at, into content; the
// current directory is the page's again afterwards.
void CopyDirectory(TIFF* tif, ttag_t pointer, ExifContent* content, ExifMem* mem) {
  toff_t offset = 0;
  if (!TIFFGetField(tif, pointer, &offset) || offset == 0) return;
  const tdir_t page = TIFFCurrentDirectory(tif);
  const std::uint64_t pageOffset = TIFFCurrentDirOffset(tif);
  const bool read = pointer == TIFFTAG_EXIFIFD ? TIFFReadEXIFDirectory(tif, offset)
                                               : TIFFReadGPSDirectory(tif, offset);
  if (read) {
    std::vector<ttag_t> tags;
    for (int i = 0, n = TIFFGetTagListCount(tif); i < n; ++i)
      tags.push_back(TIFFGetTagListEntry(tif, i));
    for (ttag_t tag : tags) CopyTag(tif, tag, content, mem);
  }
  // A later page found again by its offset, at once, where its number
  // would be counted to along the chain.
  if (page == 0)
    TIFFSetDirectory(tif, 0);
  else
    TIFFSetSubDirectory(tif, pageOffset);
}

// libexif reads no TIFF directory past its first 64 KB, where libtiff and
// most writers put it; so the block is made from what libtiff read: the
// orientation and the text tags TIFF and EXIF share, and the EXIF and GPS
// directories.
std::vector<std::uint8_t> ExifOf(TIFF* tif) {
  ExifPtr data(exif_data_new());
  if (!data) return {};
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  ExifContent* ifd0 = data->ifd[EXIF_IFD_0];
  bool any = false;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation > ORIENTATION_TOPLEFT &&
      orientation <= ORIENTATION_LEFTBOT) {
    ExifEntry* e = exif_entry_new();
    exif_content_add_entry(ifd0, e);
    exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
    exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, orientation);
    exif_entry_unref(e);
    any = true;
  }
  ExifMem* mem = exif_mem_new_default();
  for (ttag_t tag : kTextTags) {
    const char* text = nullptr;
    if (!TIFFGetField(tif, tag, &text) || text == nullptr || *text == 0) continue;
    const std::size_t size = std::strlen(text) + 1;
    ExifEntry* e = exif_entry_new_mem(mem);
    auto* bytes = static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size)));
    if (e != nullptr && bytes != nullptr) {
      std::memcpy(bytes, text, size);
      e->tag = static_cast<ExifTag>(tag);
      e->format = EXIF_FORMAT_ASCII;
      e->components = size;
      e->size = static_cast<unsigned int>(size);
      e->data = bytes;
      exif_content_add_entry(ifd0, e);
      any = true;
    } else if (bytes != nullptr) {
      exif_mem_free(mem, bytes);
    }
    if (e != nullptr) exif_entry_unref(e);
  }
  CopyDirectory(tif, TIFFTAG_EXIFIFD, data->ifd[EXIF_IFD_EXIF], mem);
  CopyDirectory(tif, TIFFTAG_GPSIFD, data->ifd[EXIF_IFD_GPS], mem);
  exif_mem_unref(mem);
  any = any || data->ifd[EXIF_IFD_EXIF]->count > 0 || data->ifd[EXIF_IFD_GPS]->count > 0;
  if (!any) return {};
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::vector<std::uint8_t> exif;
  if (saved != nullptr && size > sizeof kExifHeader)
    exif.assign(saved + sizeof kExifHeader, saved + size);
  std::free(saved);
  return LooksLikeExif(exif) ? exif : std::vector<std::uint8_t>{};
}

// One entry of an EXIF or GPS directory as a tag of the one libtiff is
// writing, where libtiff knows the tag and the entry has the form it takes.
// False when the entry is left out.
bool SetTag(TIFF* tif, const ExifEntry* e, ExifByteOrder order) {
  const TIFFField* f = TIFFFindField(tif, e->tag, TIFF_ANY);
  if (f == nullptr || e->components == 0 || e->components > (1u << 24)) return false;
  const auto count = static_cast<std::uint32_t>(e->components);
  const int held = TIFFFieldSetGetSize(f);
  const TIFFDataType type = TIFFFieldDataType(f);
  const bool passCount = TIFFFieldPassCount(f);
  const int readCount = TIFFFieldReadCount(f);
  // Values laid out as libtiff holds them.
  std::vector<std::uint8_t> values(std::size_t{count} * std::max(held, 1));
  if (type == TIFF_ASCII && e->format == EXIF_FORMAT_ASCII) {
    const std::string text(reinterpret_cast<const char*>(e->data),
                           strnlen(reinterpret_cast<const char*>(e->data), e->size));
    return TIFFSetField(tif, e->tag, text.c_str()) != 0;
  }
  const bool bytes = (type == TIFF_BYTE || type == TIFF_UNDEFINED) && held == 1 &&
                     (e->format == EXIF_FORMAT_BYTE || e->format == EXIF_FORMAT_UNDEFINED ||
                      e->format == EXIF_FORMAT_ASCII);
  if (bytes) {
    std::memcpy(values.data(), e->data, count);
  } else if (type == TIFF_SHORT && held == 2 && e->format == EXIF_FORMAT_SHORT) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint16_t v = exif_get_short(e->data + 2 * i, order);
      std::memcpy(values.data() + 2 * i, &v, 2);
    }
  } else if (type == TIFF_LONG && held == 4 &&
             (e->format == EXIF_FORMAT_LONG || e->format == EXIF_FORMAT_SHORT)) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t v = e->format == EXIF_FORMAT_LONG
                                  ? exif_get_long(e->data + 4 * i, order)
                                  : exif_get_short(e->data + 2 * i, order);
      std::memcpy(values.data() + 4 * i, &v, 4);
    }
  } else if ((type == TIFF_RATIONAL && e->format == EXIF_FORMAT_RATIONAL) ||
             (type == TIFF_SRATIONAL && e->format == EXIF_FORMAT_SRATIONAL)) {
    if (held != 4 && held != 8) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      double v = 0;
      if (e->format == EXIF_FORMAT_RATIONAL) {
        const ExifRational r = exif_get_rational(e->data + 8 * i, order);
        v = r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
      } else {
        const ExifSRational r = exif_get_srational(e->data + 8 * i, order);
        v = r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
      }
      if (held == 8) {
        std::memcpy(values.data() + 8 * i, &v, 8);
      } else {
        const auto v32 = static_cast<float>(v);
        std::memcpy(values.data() + 4 * i, &v32, 4);
      }
    }
  } else {
    return false;
  }
  const void* p = values.data();
  if (passCount) {
    if (readCount == TIFF_VARIABLE2) return TIFFSetField(tif, e->tag, count, p) != 0;
    return count <= 0xFFFF && TIFFSetField(tif, e->tag, static_cast<int>(count), p) != 0;
  }
  if (readCount > 1 && count == static_cast<std::uint32_t>(readCount))
    return TIFFSetField(tif, e->tag, p) != 0;
  if (readCount == 1 && count == 1) {
    // One value, passed as C passes it to a function of variable arguments.
    std::uint32_t u = 0;
    double d = 0;
    if (held == 1) u = values[0];
    if (held == 2) u = *reinterpret_cast<const std::uint16_t*>(p);
    if (held == 4 && (type == TIFF_LONG)) u = *reinterpret_cast<const std::uint32_t*>(p);
    if (held == 4 && type != TIFF_LONG) d = *reinterpret_cast<const float*>(p);
    if (held == 8) d = *reinterpret_cast<const double*>(p);
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) return TIFFSetField(tif, e->tag, d) != 0;
    return TIFFSetField(tif, e->tag, u) != 0;
  }
  return false;
}

// The block's EXIF and GPS directories written where the file ends, their
// offsets (0: none) in offsets; created says whether libtiff's directory
// was given over to them, its values gone. False when libtiff fails.
bool WriteExifIfds(TIFF* tif, const ExifData* data, std::uint64_t (&offsets)[2], bool& created) {
  const ExifByteOrder order = exif_data_get_byte_order(const_cast<ExifData*>(data));
  const ExifIfd ifds[2] = {EXIF_IFD_EXIF, EXIF_IFD_GPS};
  created = false;
  for (int i = 0; i < 2; ++i) {
    const ExifContent* content = data->ifd[ifds[i]];
    if (content->count == 0) continue;
    if ((i == 0 ? TIFFCreateEXIFDirectory(tif) : TIFFCreateGPSDirectory(tif)) != 0) return false;
    created = true;
    bool any = false;
    for (unsigned int j = 0; j < content->count; ++j)
      any = SetTag(tif, content->entries[j], order) || any;
    // A directory of no entry libtiff takes is left out: libtiff cannot write
    // an empty one.
    if (any && !TIFFWriteCustomDirectory(tif, &offsets[i])) return false;
    // libtiff 4.5 leaves a custom directory's values to the caller.
    TIFFFreeDirectory(tif);
  }
  return true;
}

// The EXIF and GPS directories of the first page, written after it, and its
// directory written again pointing at them. False when libtiff fails.
bool WriteExifDirectories(TIFF* tif, const ExifData* data) {
  std::uint64_t offsets[2] = {0, 0};
  bool created = false;
  if (!WriteExifIfds(tif, data, offsets, created)) return false;
  if (!created) return true;
  if (!TIFFSetDirectory(tif, 0)) return false;
  if (offsets[0] == 0 && offsets[1] == 0) return true;
  if (offsets[0] != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, offsets[0]);
  if (offsets[1] != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, offsets[1]);
  return TIFFRewriteDirectory(tif) != 0;
}

// The other way: the text tags of the block's IFD0 as the TIFF file's own.
void WriteExifTextTags(TIFF* tif, const ExifData* data) {
  for (ttag_t tag : kTextTags) {
    const ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_0], static_cast<ExifTag>(tag));
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->size == 0) continue;
    const std::string text(reinterpret_cast<const char*>(e->data),
                           strnlen(reinterpret_cast<const char*>(e->data), e->size));
    if (!text.empty()) TIFFSetField(tif, tag, text.c_str());
  }
}

void ReadMetadata(TIFF* tif, ImageMetadata& m) {
  std::uint32_t count = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m.iccProfile.assign(bytes, bytes + count);
  }
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &count, &data) && data != nullptr)
    m.xmp.assign(static_cast<const char*>(data), count);
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const double perMetre = unit == RESUNIT_INCH         ? 1 / kMetresPerInch
                          : unit == RESUNIT_CENTIMETER ? 100
                                                       : 0;
  auto sane = [](double v) { return std::isfinite(v) && v > 0 && v < 1e9 ? v : 0; };
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) {
    m.xPixelsPerMetre = sane(x * perMetre);
    m.yPixelsPerMetre = sane(y * perMetre);
  }
}

// The picture of the page tif is at into out, within what is left of budget.
bool DecodePage(TIFF* tif, const RawTiff& raw, Memory& memory, std::string& message,
                std::uint64_t maxPixels, ImageFile& out, std::string& error, Budget& budget,
                int threads, DecodeProgress* progress, bool sixteenBits,
                const DecodeProgress* metadataTo) {
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
    return Fail(error, "invalid TIFF image size", message);
  // Within the larger limit for rows told until the layout says whether they
  // will be.
  if (!WithinPixelLimit(width, height, PixelsAllowed(maxPixels, progress, true), error))
    return false;

  std::uint16_t bits = 1, perPixel = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE, extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const bool havePhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const std::optional<Kind> kind =
      havePhotometric ? KindOf(tif, photometric) : std::optional<Kind>{};
  // Samples past the colours and those declared extra are of no use to any
  // reader; one undeclared is taken, as old writers leave alpha undeclared.
  if (kind) {
    const std::uint64_t declared =
        EntryCount(raw, TIFFCurrentDirOffset(tif), TIFFTAG_EXTRASAMPLES).value_or(0);
    if (perPixel > kind->colours + std::max<std::uint64_t>(declared, 1)) {
      error = std::to_string(perPixel) + " samples per pixel for " + kind->picture;
      return false;
    }
  }
  const bool rgb = photometric == PHOTOMETRIC_RGB;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  Samples s{bits,
            perPixel,
            static_cast<std::uint16_t>(rgb ? 3 : 1),
            false,
            false,
            photometric == PHOTOMETRIC_MINISWHITE,
            planar == PLANARCONFIG_SEPARATE,
            {}};
  if (extraCount > 0 && extra != nullptr && perPixel > s.colours) {
    s.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
    s.associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  }

  Raster& r = out.raster;
  r.width = static_cast<std::int32_t>(width);
  r.height = static_cast<std::int32_t>(height);
  const bool depth = rgb    ? bits == 8 || bits == 16
                     : grey ? bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16
                            : palette && (bits == 1 || bits == 2 || bits == 4 || bits == 8);
  const bool direct =
      havePhotometric && depth && format == SAMPLEFORMAT_UINT && perPixel >= s.colours;
  char why[1024] = "";
  if (!direct && !TIFFRGBAImageOK(tif, why))
    return Fail(error, "unsupported TIFF image", why[0] ? why : message);
  Layout layout;
  // The colours and an alpha are all any reader takes of a pixel.
  const bool alphaUsed = direct ? s.alpha : extraCount > 0;
  const std::uint32_t used =
      std::min<std::uint32_t>(perPixel, (kind ? kind->colours : perPixel) + alphaUsed);
  if (!LayoutOf(tif, width, height, s.separate ? used : 1, layout, message, error)) return false;
  // Each page may decode its own share; the file's bytes are read once over
  // by all of them together.
  const Budget page = BudgetFor(layout, used, bits, memory.size);
  if (__builtin_add_overflow(budget.decoded, page.decodable, &budget.decodable))
    budget.decodable = UINT64_MAX;
  budget.readable = page.readable;
  Lane first;
  first.tif = tif;
  first.memory = &memory;
  first.message = &message;
  ReadMetadata(tif, out.metadata);
  out.metadata.exif = ExifOf(tif);
  // 16-bit grey and RGB samples kept where the caller takes them.
  const bool deep = direct && bits == 16 && !palette && sixteenBits;
  if (bits == 16 && !deep) out.warnings.emplace_back(kSixteenBitsNarrowed);
  // Rows are told as they come where they are final so: in blocks of all
  // their samples, with no alpha to undo; as many block rows as threads
  // decode at once are written before they are told.
  if (!direct || s.separate || s.associated) progress = nullptr;
  // Rows not told: told of the metadata alone.
  if (progress == nullptr && !TellMetadata(metadataTo, out.metadata, error)) return false;
  if (!WithinPixelLimit(width, height, PixelsAllowed(maxPixels, progress, true), error))
    return false;
  // libtiff's fax decoders carry state from one strip to the next through a
  // handle, so a damaged strip's rows depend on the strips decoded before it:
  // decoded in order on one thread, they are the same on any machine.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
      compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4)
    threads = 1;
  if (!direct) return ReadRendered(first, layout, budget, r, threads, error);
  if (palette && !PaletteOf(tif, bits, s, error)) return false;
  r.layout = s.alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  r.depth = deep ? 16 : 8;
  if (progress != nullptr) {
    const std::uint64_t blockRows =
        (std::uint64_t{static_cast<std::uint32_t>(std::max(threads, 1))} + layout.across - 1) /
            layout.across +
        1;
    progress->rowsAtOnce = static_cast<std::int32_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(progress->rowsAtOnce, blockRows * layout.height), height));
    if (!StartRows(*progress, error)) return false;
  }
  AllocateRows(r);
  if (!ReadDirect(first, s, layout, budget, r, threads, progress, error)) return false;
  if (s.associated) Unpremultiply(r);
  return true;
}

// Every page of the file into out, the first's picture and the others' in
// out.pages, within budget. libtiff ends the chain of pages where it loops
// back; a page is at least its directory's bytes, so the file's size bounds
// their number, and their pixels together are within maxPixels.
bool Decode(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
            std::string& error, Budget& budget, int threads, DecodeProgress* progress) {
  std::string message;
  Memory memory{file.data(), file.size()};
  const std::optional<RawTiff> raw = RawOf(file);
  if (!raw) return Fail(error, "not a TIFF file", "");
  Tiff tif = Open(memory, "rm", message);
  if (!tif) return Fail(error, "invalid TIFF file", message);
  out.pages.clear();
  const bool sixteenBits = progress != nullptr && progress->sixteenBits;
  // A file of pages is held whole: its rows are not told, only the first
  // page's metadata.
  const DecodeProgress* const metadataTo = progress;
  if (!TIFFLastDirectory(tif.get())) progress = nullptr;
  if (!DecodePage(tif.get(), *raw, memory, message, maxPixels, out, error, budget, threads,
                  progress, sixteenBits, metadataTo))
    return false;
  std::uint64_t pixels = std::uint64_t{static_cast<std::uint32_t>(out.raster.width)} *
                         static_cast<std::uint32_t>(out.raster.height);
  std::set<std::uint64_t> read = {TIFFCurrentDirOffset(tif.get())};
  for (std::uint64_t number = 2; !TIFFLastDirectory(tif.get()); ++number) {
    const std::optional<std::uint64_t> next = NextDirectory(*raw, TIFFCurrentDirOffset(tif.get()));
    message.clear();
    if (!TIFFReadDirectory(tif.get())) {
      // A chain that comes back to a page read before loses nothing.
      if (!next || !read.contains(*next))
        out.warnings.push_back("page " + std::to_string(number) +
                               " and any after it cannot be read");
      break;
    }
    read.insert(TIFFCurrentDirOffset(tif.get()));
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (!WithinPagesLimit(number, pixels, width, height, maxPixels, error)) return false;
    ImageFile& page = out.pages.emplace_back();
    page.format = FileFormat::Tiff;
    if (!DecodePage(tif.get(), *raw, memory, message, maxPixels, page, error, budget, threads,
                    nullptr, sixteenBits, nullptr)) {
      error = "page " + std::to_string(number) + ": " + error;
      return false;
    }
    pixels += std::uint64_t{width} * height;
    // Said once for the file.
    for (std::string& warning : page.warnings)
      if (std::find(out.warnings.begin(), out.warnings.end(), warning) == out.warnings.end())
        out.warnings.push_back(std::move(warning));
    page.warnings.clear();
  }
  return true;
}

// Whether image is written as indices into options' palette: an opaque
// colour picture, in a compression that keeps the indices as they are.
bool Indexed(const ImageFile& image, const EncodeOptions& options) {
  const std::size_t colours = options.palette.size();
  return colours > 0 && colours <= 256 && !image.grey && !HasAlpha(image.raster.layout) &&
         image.raster.depth == 8 && options.tiffCompression != TiffCompression::Jpeg;
}

// The samples a pixel is written with.
std::uint16_t SamplesWritten(const ImageFile& image, const EncodeOptions& options) {
  if (Indexed(image, options)) return 1;
  return static_cast<std::uint16_t>((image.grey ? 1 : 3) + (HasAlpha(image.raster.layout) ? 1 : 0));
}

// How the pixels are laid out and compressed: the same in the file and in
// the scratch files its strips are compressed in.
void SetPixelTags(TIFF* t, const ImageFile& image, const EncodeOptions& options) {
  const Raster& r = image.raster;
  const TiffCompression compression = options.tiffCompression;
  const bool grey = image.grey, indexed = Indexed(image, options);
  const bool ycbcr = compression == TiffCompression::Jpeg && !grey;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(r.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(r.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, r.depth);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, SamplesWritten(image, options));
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
               indexed ? PHOTOMETRIC_PALETTE
               : grey  ? PHOTOMETRIC_MINISBLACK
               : ycbcr ? PHOTOMETRIC_YCBCR
                       : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  if (indexed) {
    // 16-bit levels, the unused entries black.
    std::array<std::array<std::uint16_t, 256>, 3> map{};
    for (std::size_t i = 0; i < options.palette.size(); ++i)
      for (std::size_t c = 0; c < 3; ++c)
        map[c][i] = static_cast<std::uint16_t>(options.palette[i][c] * 257);
    TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  }
  switch (compression) {
    case TiffCompression::None:
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
      break;
    // LZW with the horizontal predictor (the default): what every TIFF
    // reader takes.
    case TiffCompression::Lzw:
    case TiffCompression::Deflate:
    case TiffCompression::Zstd:
      TIFFSetField(t, TIFFTAG_COMPRESSION,
                   compression == TiffCompression::Lzw       ? COMPRESSION_LZW
                   : compression == TiffCompression::Deflate ? COMPRESSION_ADOBE_DEFLATE
                                                             : COMPRESSION_ZSTD);
      // Indices as they are: the predictor is for continuous tones.
      if (!indexed) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
      break;
    case TiffCompression::Jpeg:
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
      TIFFSetField(t, TIFFTAG_JPEGQUALITY, options.jpegQuality);
      // libtiff takes the rows as RGB and writes them as YCbCr 4:2:0, as
      // most JPEG-in-TIFF files are.
      if (ycbcr) {
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      }
      break;
  }
  if (HasAlpha(r.layout)) {
    const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
}

// Rows per strip of the files written: about 8 KB of samples, as libtiff
// would choose; for JPEG a whole number of 4:2:0 blocks (16 rows).
std::uint32_t StripRows(const ImageFile& image, const EncodeOptions& options) {
  const std::uint64_t rowBytes = std::uint64_t{static_cast<std::uint32_t>(image.raster.width)} *
                                 SamplesWritten(image, options) * (image.raster.depth / 8);
  std::uint64_t rows = std::max<std::uint64_t>(8192 / std::max<std::uint64_t>(rowBytes, 1), 1);
  if (options.tiffCompression == TiffCompression::Jpeg) rows = (rows + 15) / 16 * 16;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(std::max(image.raster.height, 1))));
}

struct TiffCleanup {
  void operator()(TIFF* tif) const { TIFFCleanup(tif); }
};

// One thread's scratch file, which libtiff compresses strips into, and
// where each strip's bytes came out in it.
struct StripLane {
  std::vector<std::uint8_t> bytes;
  Memory memory{nullptr, 0, &bytes};
  std::string message;
  std::unique_ptr<TIFF, TiffCleanup> tif;
  bool unusable = false;
  std::vector<std::uint8_t> rows;  // a strip's samples as the file has them
  // The first strip it could not compress, and why; a lane takes no strip after.
  std::uint64_t failed = UINT64_MAX;
  std::string why;
  std::exception_ptr thrown;
};

struct CompressedStrip {
  const StripLane* lane = nullptr;
  std::uint64_t offset = 0, size = 0;  // in the lane's bytes
};

}  // namespace

bool DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, std::uint64_t* decodedBytes, int threads) {
  Budget budget;
  const bool ok = Decode(file, maxPixels, out, error, budget, threads, nullptr);
  if (decodedBytes != nullptr) *decodedBytes = budget.decoded;
  return ok;
}

namespace {

// One page, number page from 0, as the directory t is writing, and after it
// its EXIF directories; false with the error.
bool WritePage(TIFF* t, const ImageFile& image, const EncodeOptions& options, tdir_t page,
               std::string& message, std::string& error) {
  const Raster& r = image.raster;
  const bool alpha = HasAlpha(r.layout), indexed = Indexed(image, options);
  const int red = RedOffset(r.layout), bpp = BytesPerPixel(r.layout);
  const std::uint16_t perPixel = SamplesWritten(image, options);
  if (options.tiffCompression == TiffCompression::Jpeg && alpha) {
    error = "TIFF's JPEG compression cannot hold transparency; choose another --tiff-compression";
    return false;
  }
  if (options.tiffCompression == TiffCompression::Jpeg && r.depth != 8) {
    error = "TIFF's JPEG compression holds 8 bits a channel; choose another --tiff-compression";
    return false;
  }
  const PaletteIndex palette(indexed ? std::span(options.palette)
                                     : std::span<const std::array<std::uint8_t, 3>>{});
  {
    const ExifPtr exif = LoadExif(image.metadata.exif);
    // A later page's EXIF directories go before it: written again after it,
    // its directory would be unlinked by a walk along the chain of pages.
    std::uint64_t exifOffsets[2] = {0, 0};
    if (page != 0 && exif) {
      bool created = false;
      if (!WriteExifIfds(t, exif.get(), exifOffsets, created))
        return Fail(error, "cannot write the EXIF into TIFF", message);
      if (created && TIFFCreateDirectory(t) != 0) return Fail(error, "cannot encode TIFF", message);
    }
    SetPixelTags(t, image, options);
    // How viewers are to turn the picture: what its EXIF says, TIFF's own way.
    TIFFSetField(t, TIFFTAG_ORIENTATION, ExifOrientation(image.metadata.exif));
    const std::uint32_t rowsPerStrip = StripRows(image, options);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const ImageMetadata& m = image.metadata;
    if (m.xPixelsPerMetre > 0 && m.yPixelsPerMetre > 0) {
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(t, TIFFTAG_XRESOLUTION, m.xPixelsPerMetre * kMetresPerInch);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, m.yPixelsPerMetre * kMetresPerInch);
    }
    const std::vector<std::uint8_t> profile = ProfileForPixels(m.iccProfile, image.grey);
    if (!profile.empty())
      TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                   profile.data());
    if (exif) WriteExifTextTags(t, exif.get());
    if (exifOffsets[0] != 0) TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffsets[0]);
    if (exifOffsets[1] != 0) TIFFSetField(t, TIFFTAG_GPSIFD, exifOffsets[1]);
    if (!m.xmp.empty())
      TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(m.xmp.size()), m.xmp.data());

    // Each strip is compressed on its own, so its bytes are the same in
    // whichever scratch file it is compressed; the file takes them in order.
    const std::uint64_t rowBytes =
        std::uint64_t{static_cast<std::uint32_t>(r.width)} * perPixel * (r.depth / 8);
    const std::uint64_t strips = TIFFNumberOfStrips(t);
    std::vector<CompressedStrip> compressed(static_cast<std::size_t>(strips));
    // A thread a lane of at least kLaneBytes of rows: a small picture's
    // strips are compressed sooner on the calling thread alone.
    const std::uint64_t byBytes = rowBytes * static_cast<std::uint64_t>(r.height) / kLaneBytes;
    std::vector<StripLane> lanes(static_cast<std::size_t>(std::clamp<std::uint64_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(options.threads, 1)), byBytes),
        1, strips)));
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    // Fed rows as they come, each strip waits for its rows, and the rows of
    // the strips done from the top are released.
    RowFeed* feed = options.rows;
    std::mutex finishing;
    std::vector<bool> finished(feed != nullptr ? strips : 0);
    std::uint64_t top = 0;  // the strips finished from the first
    auto finish = [&](std::uint64_t strip) {
      if (feed == nullptr) return;
      const std::lock_guard lock(finishing);
      finished[strip] = true;
      while (top < strips && finished[top]) ++top;
      feed->Release(
          static_cast<std::int32_t>(std::min<std::uint64_t>(top * rowsPerStrip, r.height)));
    };
    auto ready = [&](StripLane& lane) {
      try {
        Tiff scratch = Open(lane.memory, "w", lane.message);
        if (scratch) {
          SetPixelTags(scratch.get(), image, options);
          TIFFSetField(scratch.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
          lane.tif.reset(scratch.release());
          lane.rows.resize(static_cast<std::size_t>(rowBytes * rowsPerStrip));
        }
      } catch (const std::bad_alloc&) {
        lane.tif.reset();
      }
      lane.unusable = !lane.tif;
      return !lane.unusable;
    };
    auto compress = [&](StripLane& lane, std::uint64_t strip) {
      const std::uint64_t y0 = strip * rowsPerStrip;
      const auto rows = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(rowsPerStrip, static_cast<std::uint64_t>(r.height) - y0));
      if (feed != nullptr && !feed->WaitFor(static_cast<std::int32_t>(y0 + rows))) {
        lane.why = "the image was not read to its end";
        return false;
      }
      // Samples of 8 or 16 bits in the machine's order, as libtiff takes them,
      // or indices into the palette.
      auto pack = [&](auto* dst, auto sampleOf) {
        for (std::uint32_t y = 0; y < rows; ++y) {
          const auto* src = sampleOf(r.row(static_cast<std::int32_t>(y0 + y)));
          for (std::int32_t x = 0; x < r.width; ++x, src += bpp) {
            if (indexed) {
              std::uint8_t index = 0;
              if (!palette.Find(static_cast<std::uint8_t>(src[red]),
                                static_cast<std::uint8_t>(src[1]),
                                static_cast<std::uint8_t>(src[2 - red]), index)) {
                lane.why = kNotInPalette;
                return false;
              }
              *dst++ = index;
            } else if (image.grey) {
              *dst++ = src[1];
            } else {
              *dst++ = src[red];
              *dst++ = src[1];
              *dst++ = src[2 - red];
            }
            if (alpha) *dst++ = src[3];
          }
        }
        return true;
      };
      const bool packed = r.depth == 16
                              ? pack(reinterpret_cast<std::uint16_t*>(lane.rows.data()),
                                     [](const std::uint8_t* row) {
                                       return reinterpret_cast<const std::uint16_t*>(row);
                                     })
                              : pack(lane.rows.data(), [](const std::uint8_t* row) { return row; });
      if (!packed) return false;
      TIFF* scratch = lane.tif.get();
      lane.message.clear();
      if (TIFFWriteEncodedStrip(scratch, static_cast<std::uint32_t>(strip), lane.rows.data(),
                                static_cast<tmsize_t>(rowBytes * rows)) < 0) {
        lane.why = lane.message;
        return false;
      }
      CompressedStrip& c = compressed[strip];
      c.lane = &lane;
      c.offset = TIFFGetStrileOffset(scratch, static_cast<std::uint32_t>(strip));
      c.size = TIFFGetStrileByteCount(scratch, static_cast<std::uint32_t>(strip));
      if (c.offset > lane.bytes.size() || c.size > lane.bytes.size() - c.offset) {
        lane.why = "a strip's bytes are not where they were written";
        return false;
      }
      return true;
    };
    auto run = [&](StripLane& lane) {
      if (!ready(lane)) return;
      while (!stop.load(std::memory_order_relaxed)) {
        const std::uint64_t strip = next.fetch_add(1);
        if (strip >= strips) return;
        bool done = false;
        try {
          done = compress(lane, strip);
        } catch (...) {
          lane.thrown = std::current_exception();
        }
        // Finished even when it fails, so that the strips being waited for
        // get their rows and end.
        finish(strip);
        if (!done) {
          lane.failed = strip;
          stop = true;
          return;
        }
      }
    };
    const auto laneCount = static_cast<std::int32_t>(lanes.size());
    if (options.executor != nullptr) {
      options.executor->ForEach(laneCount, laneCount - 1,
                                [&](std::int32_t i) { run(lanes[static_cast<std::size_t>(i)]); });
    } else {
      // A thread that cannot be started leaves its strips to the others.
      std::vector<std::jthread> workers;
      workers.reserve(lanes.size() - 1);
      for (std::size_t i = 1; i < lanes.size(); ++i) {
        try {
          workers.emplace_back(run, std::ref(lanes[i]));
        } catch (const std::system_error&) {
        }
      }
      run(lanes[0]);
    }
    const StripLane* failing = nullptr;
    for (const StripLane& lane : lanes)
      if (lane.failed < (failing != nullptr ? failing->failed : UINT64_MAX)) failing = &lane;
    if (failing != nullptr && failing->thrown) std::rethrow_exception(failing->thrown);
    if (failing != nullptr) return Fail(error, "cannot encode TIFF", failing->why);
    // Only when no scratch file could be opened at all.
    if (next.load() < strips) return Fail(error, "cannot encode TIFF", lanes[0].message);
    // JPEG strips share their tables: each scratch file's are the same, made
    // from the quality alone, and the file holds them once.
    if (options.tiffCompression == TiffCompression::Jpeg) {
      std::uint32_t count = 0;
      void* tables = nullptr;
      if (TIFFGetField(compressed[0].lane->tif.get(), TIFFTAG_JPEGTABLES, &count, &tables) &&
          tables != nullptr)
        TIFFSetField(t, TIFFTAG_JPEGTABLES, count, tables);
    }
    for (std::uint64_t strip = 0; strip < strips; ++strip) {
      const CompressedStrip& c = compressed[strip];
      if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(strip),
                            const_cast<std::uint8_t*>(c.lane->bytes.data() + c.offset),
                            static_cast<tmsize_t>(c.size)) < 0)
        return Fail(error, "cannot encode TIFF", message);
    }
    if (!TIFFWriteDirectory(t)) return Fail(error, "cannot encode TIFF", message);
    if (page == 0 && exif && !WriteExifDirectories(t, exif.get()))
      return Fail(error, "cannot write the EXIF into TIFF", message);
  }
  return true;
}

}  // namespace

bool EncodeTiff(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error) {
  if (options.tiffCompression == TiffCompression::Zstd &&
      !TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
    error = "this build's libtiff cannot write zstd; choose another --tiff-compression";
    return false;
  }
  std::string message;
  std::vector<std::uint8_t> bytes;
  Memory memory{nullptr, 0, &bytes};
  {
    Tiff tif = Open(memory, "w", message);
    if (!tif) return Fail(error, "cannot encode TIFF", message);
    if (!WritePage(tif.get(), image, options, 0, message, error)) return false;
    // The later pages were never streamed: their rows are all there.
    EncodeOptions whole = options;
    whole.rows = nullptr;
    for (std::size_t i = 0; i < image.pages.size(); ++i) {
      whole.palette = i < options.pagePalettes.size() ? options.pagePalettes[i]
                                                      : std::vector<std::array<std::uint8_t, 3>>{};
      if (WritePage(tif.get(), image.pages[i], whole, static_cast<tdir_t>(i + 1), message, error))
        continue;
      error = "page " + std::to_string(i + 2) + ": " + error;
      return false;
    }
  }
  if (!message.empty()) return Fail(error, "cannot encode TIFF", message);
  out = std::move(bytes);
  return true;
}

namespace {
constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};
}  // namespace

extern const Codec kTiffCodec = {
    FileFormat::Tiff,
    "tiff",
    "TIFF",
    kTiffExtensions,
    // Classic and big TIFF, little- and big-endian.
    [](std::span<const std::uint8_t> b) {
      return LooksLikeExif(b) ||
             (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||
                                (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43)));
    },
    // The first directory may lie anywhere in the file, often at its end.
    [](std::span<const std::uint8_t>) -> std::uint64_t { return 0; },
    [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
       std::string& error, DecodeProgress* progress, int threads) {
      Budget budget;
      return Decode(file, maxPixels, out, error, budget, threads, progress);
    },
    EncodeTiff,
    /*streamsRows=*/true,
    /*alpha=*/true,
    /*grey=*/true,
    {.icc = true, .exif = true, .xmp = true, .resolution = true, .text = false, .comments = false},
    INT32_MAX,
    // The strips the threads compress, and the next each waits for.
    [](const ImageFile& image, const EncodeOptions& options) {
      return static_cast<std::int32_t>(std::min<std::int64_t>(
          (std::int64_t{std::max(options.threads, 1)} + 1) * StripRows(image, options),
          image.raster.height));
    },
    nullptr,
};

}  // namespace monocolor
