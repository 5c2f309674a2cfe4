// TIFF through libtiff, from and into memory: the I/O libtiff reads and
// writes through, its messages in our words, and the codec's row with its
// entry points. The directories and pages are read in tiff_read.cpp, their
// blocks decoded in tiff_blocks.cpp, EXIF kept as tags in tiff_exif.cpp and
// pages written in tiff_write.cpp.
#include <monocolor/imageio/byte_sink.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/tiff.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "tiff_private.h"

namespace monocolor::tiff_detail {

namespace {

Memory& M(thandle_t h) { return *static_cast<Memory*>(h); }

tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t n) {
  Memory& m = M(h);
  if (n < 0 || m.pos >= m.size || m.pos < m.base) return 0;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, m.size - m.pos));
  if (m.sink != nullptr) {
    const std::size_t got = m.sink->ReadAt(m.pos, {static_cast<std::uint8_t*>(buffer), count});
    m.pos += got;
    return static_cast<tmsize_t>(got);
  }
  std::memcpy(buffer, m.data + (m.pos - m.base), count);
  if (m.passed != nullptr && *m.passed) (*m.passed)({m.data + m.pos, count});
  m.pos += count;
  m.read += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t n) {
  Memory& m = M(h);
  if (m.sink != nullptr && n >= 0) {
    if (!m.sink->WriteAt(m.pos,
                         {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(n)}))
      return -1;
    m.pos += static_cast<std::uint64_t>(n);
    m.size = m.sink->size();
    return n;
  }
  if (m.out == nullptr || n < 0) return -1;
  auto count = static_cast<std::size_t>(n);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  if (m.pos < m.base) {
    // Into bytes let go: what falls there is dropped.
    const std::uint64_t dropped = std::min<std::uint64_t>(count, m.base - m.pos);
    from += dropped;
    count -= static_cast<std::size_t>(dropped);
    m.pos += dropped;
    if (count == 0) return n;
  }
  const auto at = static_cast<std::size_t>(m.pos - m.base);
  if (at + count > m.out->size()) m.out->resize(at + count);
  if (count > 0) std::memcpy(m.out->data() + at, from, count);
  m.pos += count;
  m.size = m.base + m.out->size();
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

}  // namespace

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

bool Fail(std::string& error, const std::string& what, const std::string& message) {
  const std::string plain = Plain(message);
  error = plain.empty() ? what : what + ": " + plain;
  return false;
}

}  // namespace monocolor::tiff_detail

namespace monocolor {

using tiff_detail::Budget;
using tiff_detail::Fail;
using tiff_detail::Memory;
using tiff_detail::Open;
using tiff_detail::StripRows;
using tiff_detail::Tiff;
using tiff_detail::WritePage;

bool DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, std::uint64_t* decodedBytes, int threads) {
  Budget budget;
  const bool ok = Decode(file, maxPixels, out, error, budget, threads, nullptr);
  if (decodedBytes != nullptr) *decodedBytes = budget.decoded;
  return ok;
}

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
  memory.sink = options.sink;
  {
    Tiff tif = Open(memory, "w", message);
    if (!tif) return Fail(error, "cannot encode TIFF", message);
    // A write that failed is the cause, whatever libtiff made of it.
    auto failed = [&] {
      if (options.sink != nullptr && !options.sink->problem().empty())
        error = options.sink->problem();
      return false;
    };
    if (!WritePage(tif.get(), image, options, 0, message, error)) return failed();
    // The later pages were never streamed: their rows are all there.
    EncodeOptions whole = options;
    whole.rows = nullptr;
    for (std::size_t i = 0; i < image.pages.size(); ++i) {
      whole.palette = i < options.pagePalettes.size() ? options.pagePalettes[i]
                                                      : std::vector<std::array<std::uint8_t, 3>>{};
      if (WritePage(tif.get(), image.pages[i], whole, static_cast<tdir_t>(i + 1), message, error))
        continue;
      error = "page " + std::to_string(i + 2) + ": " + error;
      return failed();
    }
  }
  if (options.sink != nullptr && !options.sink->problem().empty()) {
    error = options.sink->problem();
    return false;
  }
  if (!message.empty()) return Fail(error, "cannot encode TIFF", message);
  out = std::move(bytes);
  return true;
}

namespace {
constexpr std::string_view kTiffExtensions[] = {"tif", "tiff"};
}  // namespace

extern const Codec kTiffCodec = {
    .format = FileFormat::Tiff,
    .name = "tiff",
    .label = "TIFF",
    .extensions = kTiffExtensions,
    // Classic and big TIFF, little- and big-endian.
    .sniff =
        [](std::span<const std::uint8_t> b) {
          return LooksLikeExif(b) ||
                 (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 43 && b[3] == 0) ||
                                    (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 43)));
        },
    // The first directory may lie anywhere in the file, often at its end.
    .headerPixels = [](std::span<const std::uint8_t>) -> std::uint64_t { return 0; },
    .decode =
        [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
           std::string& error, DecodeProgress* progress, int threads) {
          Budget budget;
          return Decode(file, maxPixels, out, error, budget, threads, progress);
        },
    .encode = EncodeTiff,
    .streamsRows = true,
    .alpha = true,
    .grey = true,
    .holds = {.icc = true,
              .exif = true,
              .xmp = true,
              .resolution = true,
              .text = false,
              .comments = false},
    .maxSide = INT32_MAX,
    // The strips the threads compress, and the next each waits for.
    .rowsInFlight =
        [](const ImageFile& image, const EncodeOptions& options) {
          return static_cast<std::int32_t>(std::min<std::int64_t>(
              (std::int64_t{std::max(options.threads, 1)} + 1) * StripRows(image, options),
              image.raster.height));
        },
    .framesHeld = nullptr,
    .frames = false,
    .pages = true,
    .sixteenBits = true,
    .eightBitsBy = [](const EncodeOptions& options) -> const char* {
      return options.tiffCompression == TiffCompression::Jpeg
                 ? "TIFF's JPEG compression holds 8 bits a channel: --depth 16 needs another "
                   "--tiff-compression"
                 : nullptr;
    },
    // JPEG compression holds no palette.
    .palette =
        [](const EncodeOptions& options) {
          return options.tiffPalette && options.tiffCompression != TiffCompression::Jpeg;
        },
    .passesInput = true,
};

}  // namespace monocolor
