// The frames of an animated PNG. libspng reads and writes the still picture
// (it skips the animation's chunks, which are ancillary); each frame's data
// is a zlib stream of the picture's own kind, read through the still
// decoder as a PNG of its own and written by the still encoder's deflate.
#include "apng.h"

#include <monocolor/imageio/png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "bytes.h"

namespace monocolor {
namespace {

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

struct RawChunk {
  std::string_view type;
  std::span<const std::uint8_t> data;
  std::span<const std::uint8_t> whole;  // length, type, data and CRC
};

// Calls each(chunk) for the file's chunks in order, up to IEND, the first
// that does not fit in the file, or one where each returns false.
template <typename Each>
void WalkChunks(std::span<const std::uint8_t> file, Each each) {
  constexpr std::size_t kSignature = 8, kFrame = 12;
  for (std::size_t p = kSignature; file.size() >= p && file.size() - p >= kFrame;) {
    const std::uint32_t length = LoadBe32(&file[p]);
    if (length > 0x7FFFFFFF || file.size() - p - kFrame < length) return;
    const std::span<const std::uint8_t> whole = file.subspan(p, kFrame + length);
    const RawChunk c{std::string_view(reinterpret_cast<const char*>(&file[p + 4]), 4),
                     whole.subspan(8, length), whole};
    if constexpr (std::is_same_v<decltype(each(c)), bool>) {
      if (!each(c)) return;
    } else {
      each(c);
    }
    if (c.type == "IEND") return;
    p += whole.size();
  }
}

bool CrcHolds(const RawChunk& c) {
  const uLong crc = crc32_z(crc32_z(0, c.whole.data() + 4, 4), c.data.data(), c.data.size());
  return static_cast<std::uint32_t>(crc) == LoadBe32(c.whole.data() + c.whole.size() - 4);
}

constexpr std::size_t kControlBytes = 26;  // fcTL
constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A frame as its fcTL places it, and its image data.
struct FrameChunks {
  std::uint32_t width = 0, height = 0, left = 0, top = 0;
  FrameDelay delay;
  std::uint8_t dispose = 0;  // 1: cleared after, 2: the canvas put back after
  std::uint8_t blend = 0;    // 1: drawn over the canvas, 0: in its place
  bool fromIdat = false;     // the still picture is this frame
  std::vector<std::span<const std::uint8_t>> data;
  bool corrupt = false;  // a chunk of its data fails its CRC
};

// Draws a frame's pixels (RGB or RGBA) on the RGBA canvas.
void Draw(const Raster& frame, const FrameChunks& f, Raster& canvas) {
  const int bpp = BytesPerPixel(frame.layout);
  const bool alpha = HasAlpha(frame.layout);
  for (std::int32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* s = frame.row(y);
    std::uint8_t* d = canvas.row(static_cast<std::int32_t>(f.top) + y) + std::size_t{f.left} * 4;
    for (std::int32_t x = 0; x < frame.width; ++x, s += bpp, d += 4) {
      const unsigned sa = alpha ? s[3] : 255;
      if (f.blend == 0 || sa == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = static_cast<std::uint8_t>(sa);
        continue;
      }
      // Besides leaving the canvas as it is, this keeps total below from being 0, which a
      // transparent pixel over a transparent canvas would make it, and so avoids a division by
      // zero.
      if (sa == 0) continue;
      // Over, in 8 bits: alpha and colours weighted by it.
      const unsigned da = d[3];
      // total is the resulting alpha times 255. With sa 128 over an opaque canvas it is 32640 +
      // 32385 = 65025, so a colour of 200 over 100 gives (6528000 + 3238500 + 32512) / 65025 =
      // 150, and the alpha comes out as 255.
      const unsigned total = sa * 255 + da * (255 - sa);
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>((s[c] * sa * 255 + d[c] * da * (255 - sa) + total / 2) /
                                         total);
      d[3] = static_cast<std::uint8_t>((total + 127) / 255);
    }
  }
}

void Clear(const FrameChunks& f, Raster& canvas) {
  for (std::uint32_t y = 0; y < f.height; ++y) {
    std::uint8_t* d = canvas.row(static_cast<std::int32_t>(f.top + y)) + std::size_t{f.left} * 4;
    std::fill(d, d + std::size_t{f.width} * 4, std::uint8_t{0});
  }
}

// The frame's data as a PNG of its own.
std::vector<std::uint8_t> FramePng(std::span<const std::uint8_t> header,
                                   std::span<const std::uint8_t> palette,
                                   std::span<const std::uint8_t> transparency,
                                   const FrameChunks& f) {
  std::vector<std::uint8_t> png(kSignature, kSignature + sizeof kSignature);
  std::vector<std::uint8_t> ihdr;
  AppendBe32(ihdr, f.width);
  AppendBe32(ihdr, f.height);
  ihdr.insert(ihdr.end(), header.begin() + 8, header.end());
  AppendPngChunk("IHDR", ihdr.data(), ihdr.size(), png);
  png.insert(png.end(), palette.begin(), palette.end());
  png.insert(png.end(), transparency.begin(), transparency.end());
  for (std::span<const std::uint8_t> d : f.data) AppendPngChunk("IDAT", d.data(), d.size(), png);
  AppendPngChunk("IEND", nullptr, 0, png);
  return png;
}

}  // namespace

bool IsApng(std::span<const std::uint8_t> file) {
  bool control = false, image = false, frame = false;
  // Without an acTL before the image data, no animation: the walk stops
  // there, never touching the rest of a large file.
  WalkChunks(file, [&](const RawChunk& c) {
    if (c.type == "IDAT") image = true;
    if (c.type == "acTL" && !image) control = true;
    if (c.type == "fcTL") frame = true;
    return control || !image;
  });
  return control && frame;
}

std::uint64_t ApngFrameCount(std::span<const std::uint8_t> file) {
  if (!IsApng(file)) return 1;
  std::uint64_t frames = 0;
  WalkChunks(file, [&](const RawChunk& c) { frames += c.type == "fcTL"; });
  return frames;
}

bool ApngWithinLimit(std::span<const std::uint8_t> file, std::uint64_t maxPixels,
                     std::string& error) {
  std::uint64_t width = 0, height = 0, frames = 0;
  WalkChunks(file, [&](const RawChunk& c) {
    if (c.type == "IHDR" && c.data.size() == 13)
      width = LoadBe32(c.data.data()), height = LoadBe32(c.data.data() + 4);
    frames += c.type == "fcTL";
  });
  return WithinPixelLimit(width, height, maxPixels, error) &&
         WithinFramesLimit(frames, width, height, maxPixels, error);
}

bool DecodeApngFrames(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                      std::string& error) {
  std::span<const std::uint8_t> header, palette, transparency;
  std::uint32_t plays = 0;
  std::vector<FrameChunks> frames;
  bool image = false;
  WalkChunks(file, [&](const RawChunk& c) {
    if (c.type == "IHDR" && c.data.size() == 13) header = c.data;
    if (c.type == "PLTE" && !image) palette = c.whole;
    if (c.type == "tRNS" && !image) transparency = c.whole;
    if (c.type == "acTL" && c.data.size() == 8 && !image) plays = LoadBe32(c.data.data() + 4);
    if (c.type == "fcTL" && c.data.size() == kControlBytes) {
      const std::uint8_t* p = c.data.data();
      FrameChunks& f = frames.emplace_back();
      f.width = LoadBe32(p + 4), f.height = LoadBe32(p + 8), f.left = LoadBe32(p + 12),
      f.top = LoadBe32(p + 16);
      // A denominator of 0 is hundredths.
      f.delay = {LoadBe16(p + 20), LoadBe16(p + 22) == 0 ? 100u : LoadBe16(p + 22)};
      f.dispose = p[24], f.blend = p[25];
      f.fromIdat = !image;
      f.corrupt = !CrcHolds(c);
    }
    if (c.type == "IDAT") image = true;
    if (c.type == "fdAT" && !frames.empty() && !frames.back().fromIdat) {
      // Its sequence number first, then the data.
      if (c.data.size() < 4 || !CrcHolds(c))
        frames.back().corrupt = true;
      else
        frames.back().data.push_back(c.data.subspan(4));
    }
  });
  const Raster still = std::move(out.raster);
  const auto width = static_cast<std::uint32_t>(still.width);
  const auto height = static_cast<std::uint32_t>(still.height);
  if (frames.empty() || header.empty()) return Fail(error, "corrupt APNG file: no frames");
  if (!WithinFramesLimit(frames.size(), width, height, maxPixels, error)) return false;

  Raster canvas;
  canvas.width = still.width, canvas.height = still.height, canvas.layout = PixelLayout::RGBA;
  AllocateRows(canvas);
  Raster before;  // the canvas before a frame that puts it back after it
  out.animation = {};
  out.animation.loops = plays;
  std::size_t made = 0;
  std::string problem;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameChunks& f = frames[i];
    if (f.width == 0 || f.height == 0 || f.left > width || f.width > width - f.left ||
        f.top > height || f.height > height - f.top) {
      problem = "corrupt APNG file: a frame outside its canvas";
      break;
    }
    if (f.corrupt) {
      problem = "corrupt PNG file: a chunk's checksum is wrong";
      break;
    }
    ImageFile one;
    if (f.fromIdat) {
      if (f.width != width || f.height != height || f.left != 0 || f.top != 0) {
        problem = "corrupt APNG file: its first frame is not its picture's size";
        break;
      }
      one.raster = still;
    } else if (!DecodePng(FramePng(header, palette, transparency, f), maxPixels, one, problem)) {
      break;
    }
    if (f.dispose == 2 && i > 0) before = canvas;
    Draw(one.raster, f, canvas);
    (i == 0 ? out.raster : out.animation.frames.emplace_back()) = canvas;
    out.animation.delays.push_back(f.delay);
    ++made;
    if (f.dispose == 1 || (f.dispose == 2 && i == 0)) Clear(f, canvas);
    if (f.dispose == 2 && i > 0) canvas = std::move(before);
  }
  if (made == 0) return Fail(error, problem);
  if (made < frames.size())
    out.warnings.push_back("the animation is unreadable after frame " + std::to_string(made) +
                           " of " + std::to_string(frames.size()) + ": " + problem);
  if (made == 1) out.animation = {};
  DropAlphaWhereOpaque(out);
  return true;
}

namespace {

// The fcTL's fraction: the delay's own where it fits in 16 bits, else
// thousandths.
std::pair<std::uint16_t, std::uint16_t> ApngDelay(const FrameDelay& d) {
  // 1/100 passes unchanged, while 70000/100000 becomes 700/1000. A denominator of 0 also takes the
  // second way, where the time is capped at 65535 thousandths, about 65.5 seconds.
  if (d.numerator <= 65535 && d.denominator != 0 && d.denominator <= 65535)
    return {static_cast<std::uint16_t>(d.numerator), static_cast<std::uint16_t>(d.denominator)};
  return {static_cast<std::uint16_t>(std::min<std::uint64_t>(d.In(1000), 65535)), 1000};
}

}  // namespace

bool AppendApngFrames(const ImageFile& image, const PngRows& first, int level, int threads,
                      std::vector<std::uint8_t>& out, std::string& error) {
  const AnimationFrames& a = image.animation;
  if (a.count() > 0x7FFFFFFF) return Fail(error, "cannot encode PNG: too many frames");
  std::vector<std::uint8_t> chunk;
  AppendBe32(chunk, static_cast<std::uint32_t>(a.count()));
  AppendBe32(chunk, a.loops);
  AppendPngChunk("acTL", chunk.data(), chunk.size(), out);
  std::uint32_t sequence = 0;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; i < a.count(); ++i) {
    const Raster& f = i == 0 ? image.raster : a.frames[i - 1];
    if (f.width != first.width || f.height != first.height || f.layout != first.layout)
      return Fail(error, "cannot encode PNG: the frames differ in size");
    // Each frame whole, in its place: no disposal, no blending.
    const auto [numerator, denominator] =
        ApngDelay(i < a.delays.size() ? a.delays[i] : FrameDelay{});
    chunk.clear();
    AppendBe32(chunk, sequence++);
    AppendBe32(chunk, static_cast<std::uint32_t>(f.width));
    AppendBe32(chunk, static_cast<std::uint32_t>(f.height));
    AppendBe32(chunk, 0);
    AppendBe32(chunk, 0);
    AppendBe16(chunk, numerator);
    AppendBe16(chunk, denominator);
    chunk.push_back(0);
    chunk.push_back(0);
    AppendPngChunk("fcTL", chunk.data(), chunk.size(), out);
    PngRows rows = first;
    if (i > 0) rows.pixels = f.pixels.data(), rows.feed = nullptr, rows.rowsHeld = 0;
    if (i == 0) {
      if (!AppendPngImageData(rows, level, threads, 0, out, error)) return false;
      continue;
    }
    data.clear();
    if (!AppendPngImageData(rows, level, threads, 0, data, error)) return false;
    // The same stream in fdAT chunks, each numbered.
    for (std::size_t p = 0; p + 12 <= data.size();) {
      const std::uint32_t length = LoadBe32(&data[p]);
      chunk.clear();
      AppendBe32(chunk, sequence++);
      chunk.insert(chunk.end(), data.begin() + static_cast<std::ptrdiff_t>(p + 8),
                   data.begin() + static_cast<std::ptrdiff_t>(p + 8 + length));
      AppendPngChunk("fdAT", chunk.data(), chunk.size(), out);
      p += 12 + std::size_t{length};
    }
  }
  return true;
}

}  // namespace monocolor
