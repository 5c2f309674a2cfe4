// GIF through giflib: the first frame on its logical screen, comments and
// XMP; written exact when the picture has few enough colours, else through
// libimagequant's palette.
#include <gif_lib.h>
#include <libimagequant.h>
#include <monocolor/executor.h>
#include <monocolor/imageio/gif.h>
#include <monocolor/imageio/image_file.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

#include "bytes.h"
#include "metadata_text.h"

// libimagequant shares its work among OpenMP threads and sums per thread;
// declared here since its header is the compiler's, not libgomp's.
extern "C" int omp_get_max_threads(void);
extern "C" void omp_set_num_threads(int);

namespace monocolor {
namespace {

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

constexpr std::int32_t kGifMaxSide = 65535;
// The application extension XMP is kept in, and what follows the packet so
// that a reader walking it as sub-blocks comes out at its end: 1, then 255
// down to 0.
constexpr std::string_view kXmpApplication = "XMP DataXMP";
constexpr std::size_t kXmpTrailerBytes = 257;

std::array<std::uint8_t, kXmpTrailerBytes> XmpTrailer() {
  std::array<std::uint8_t, kXmpTrailerBytes> t{};
  t[0] = 1;
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(256 - i);
  return t;
}

std::string DecodeFailure(int code) {
  switch (code) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
    case D_GIF_ERR_NO_SCRN_DSCR:
    case D_GIF_ERR_NO_IMAG_DSCR:
      return "truncated GIF file";
    case D_GIF_ERR_NOT_GIF_FILE:
      return "not a GIF file: its signature is wrong";
    case D_GIF_ERR_WRONG_RECORD:
      return "corrupt GIF file: a block of an unknown kind";
    case D_GIF_ERR_NOT_ENOUGH_MEM:
      return "out of memory decoding GIF";
    case D_GIF_ERR_DATA_TOO_BIG:
    case D_GIF_ERR_IMAGE_DEFECT:
      return "corrupt GIF image data";
    default:
      return std::string("invalid GIF file: ") + (GifErrorString(code) ? GifErrorString(code) : "");
  }
}

struct Input {
  std::span<const std::uint8_t> file;
  std::size_t at = 0;
};

int ReadBytes(GifFileType* gif, GifByteType* to, int n) {
  auto* in = static_cast<Input*>(gif->UserData);
  const std::size_t take = std::min(static_cast<std::size_t>(n), in->file.size() - in->at);
  if (take > 0) std::memcpy(to, in->file.data() + in->at, take);
  in->at += take;
  return static_cast<int>(take);
}

struct DecoderClose {
  void operator()(GifFileType* gif) const {
    int code = 0;
    DGifCloseFile(gif, &code);
  }
};

// What a graphic control extension says of the frame that follows it.
struct Control {
  int transparent = -1;
  int disposal = 0;         // 2: its rectangle cleared after it, 3: the screen put back
  std::uint16_t delay = 0;  // hundredths of a second
};

// A frame's rows, in the order the file holds them, drawn on the RGBA screen
// where they fall on it; used marks the colours drawn.
bool DrawFrame(GifFileType* gif, const Control& control, Raster& screen, std::string& error,
               std::uint64_t maxPixels) {
  const GifImageDesc& d = gif->Image;
  const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
  if (map == nullptr) return Fail(error, "GIF frame without a colour table");
  if (d.Width < 0 || d.Height < 0 || d.Left < 0 || d.Top < 0)
    return Fail(error, "corrupt GIF file: a frame of a negative size");
  if (!WithinPixelLimit(static_cast<std::uint64_t>(d.Width), static_cast<std::uint64_t>(d.Height),
                        maxPixels, error))
    return false;
  std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
  constexpr int kPassStart[] = {0, 4, 2, 1}, kPassStep[] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = d.Interlace ? kPassStart[pass] : 0, step = d.Interlace ? kPassStep[pass] : 1;
    for (int fy = start; fy < d.Height; fy += step) {
      if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR)
        return Fail(error, DecodeFailure(gif->Error));
      const std::int64_t y = std::int64_t{d.Top} + fy;
      if (y >= screen.height || d.Left >= screen.width) continue;  // off the screen
      const int end =
          static_cast<int>(std::min<std::int64_t>(std::int64_t{d.Left} + d.Width, screen.width));
      std::uint8_t* p = screen.row(static_cast<std::int32_t>(y)) + std::ptrdiff_t{d.Left} * 4;
      for (int x = d.Left; x < end; ++x, p += 4) {
        const GifPixelType i = line[static_cast<std::size_t>(x - d.Left)];
        if (i == control.transparent) continue;  // what is beneath shows
        p[0] = p[1] = p[2] = 0;                  // an index past the table is black
        if (i < map->ColorCount) {
          const GifColorType& c = map->Colors[i];
          p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue;
        }
        p[3] = 255;
      }
    }
  }
  return true;
}

// Clears the part of the screen a frame covered, as its disposal asks.
void ClearRectangle(const GifImageDesc& d, Raster& screen) {
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{d.Left} + d.Width, screen.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{d.Top} + d.Height, screen.height);
  for (std::int64_t y = std::max(d.Top, 0); y < bottom; ++y) {
    if (d.Left >= right) break;
    std::uint8_t* p = screen.row(static_cast<std::int32_t>(y)) + std::ptrdiff_t{d.Left} * 4;
    std::fill(p, p + (right - d.Left) * 4, std::uint8_t{0});
  }
}

// The application extension that says how often an animation plays.
constexpr std::string_view kLoopApplication = "NETSCAPE2.0";

// Whatever an extension says that we keep: a comment, the XMP, the loop
// count, or the control of the frame that follows.
bool ReadExtension(GifFileType* gif, ImageFile& out, Control& control) {
  ImageMetadata& m = out.metadata;
  int code = 0;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
  std::string comment, raw;
  bool xmp = false, loop = false, first = true;
  for (; block != nullptr; first = false) {
    const std::size_t n = block[0];
    const char* data = reinterpret_cast<const char*>(block + 1);
    if (code == COMMENT_EXT_FUNC_CODE) {
      comment.append(data, n);
    } else if (code == GRAPHICS_EXT_FUNC_CODE && first && n >= 4) {
      control.transparent = (block[1] & 1) != 0 ? block[4] : -1;
      control.disposal = (block[1] >> 2) & 7;
      control.delay = LoadLe16(block + 2);
    } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
      xmp = m.xmp.empty() && std::string_view(data, n) == kXmpApplication;
      loop = std::string_view(data, n) == kLoopApplication;
    } else if (loop && n >= 3 && block[1] == 1) {
      // Counted as repeats after the first showing, 0 without end.
      const unsigned repeats = LoadLe16(block + 2);
      out.animation.loops = repeats == 0 ? 0 : repeats + 1;
      loop = false;
    } else if (xmp) {
      // The packet is raw bytes that happen to parse as sub-blocks: their
      // length bytes belong to it.
      raw += static_cast<char>(n);
      raw.append(data, n);
    }
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  if (code == COMMENT_EXT_FUNC_CODE) m.comments.push_back(std::move(comment));
  if (xmp) {
    const auto trailer = XmpTrailer();
    if (raw.size() >= trailer.size() &&
        std::equal(trailer.begin(), trailer.end(), raw.end() - trailer.size(),
                   [](std::uint8_t t, char c) { return t == static_cast<std::uint8_t>(c); }))
      raw.resize(raw.size() - trailer.size());
    // A packet is text: NUL bytes are what is left of one written wrong.
    if (raw.find('\0') == std::string::npos)
      m.xmp = std::move(raw);
    else
      out.warnings.push_back("an XMP packet holding NUL bytes left out");
  }
  return true;
}

bool SkipFrame(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block != nullptr)
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

// The frames the file holds, as far as it reads, counted without their
// pixels: an animation over the limit is refused before any is made.
std::uint64_t CountFrames(std::span<const std::uint8_t> file) {
  Input in{file};
  int code = 0;
  std::unique_ptr<GifFileType, DecoderClose> gif(DGifOpen(&in, ReadBytes, &code));
  std::uint64_t frames = 0;
  for (GifRecordType type; gif && DGifGetRecordType(gif.get(), &type) != GIF_ERROR;) {
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) == GIF_ERROR || !SkipFrame(gif.get())) break;
      ++frames;
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    } else if (type == EXTENSION_RECORD_TYPE) {
      int kind = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &kind, &block) == GIF_ERROR) break;
      while (block != nullptr)
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return frames;
    } else if (type == TERMINATE_RECORD_TYPE) {
      break;
    }
  }
  return frames;
}

// Every pixel grey (clear ones are black).
bool IsGrey(const Raster& r) {
  const int bpp = BytesPerPixel(r.layout);
  for (std::size_t i = 0; i + 2 < r.pixels.size(); i += static_cast<std::size_t>(bpp))
    if (r.pixels[i] != r.pixels[i + 1] || r.pixels[i + 1] != r.pixels[i + 2]) return false;
  return true;
}

}  // namespace

std::uint64_t GifFrameCount(std::span<const std::uint8_t> file) {
  // The header and logical screen, then its colour table when it has one.
  if (file.size() < 13) return 0;
  std::size_t at = 13;
  if ((file[10] & 0x80) != 0) at += std::size_t{3} << ((file[10] & 7) + 1);
  // Sub-blocks, each its length and its bytes, up to the empty one.
  auto skipBlocks = [&] {
    while (at < file.size() && file[at] != 0) at += std::size_t{file[at]} + 1;
    ++at;
  };
  std::uint64_t frames = 0;
  while (at < file.size()) {
    const std::uint8_t introducer = file[at++];
    if (introducer == 0x21) {  // an extension: its label, its blocks
      ++at;
      skipBlocks();
    } else if (introducer == 0x2C) {  // an image: its descriptor, table, code size, blocks
      if (at + 9 > file.size()) break;
      const std::uint8_t flags = file[at + 8];
      at += 9;
      if ((flags & 0x80) != 0) at += std::size_t{3} << ((flags & 7) + 1);
      ++at;
      skipBlocks();
      if (at <= file.size()) ++frames;
    } else {
      break;  // the trailer, or what giflib stops at too
    }
  }
  return frames;
}

bool DecodeGif(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, const DecodeProgress* progress) {
  Input in{file};
  int code = 0;
  std::unique_ptr<GifFileType, DecoderClose> gif(DGifOpen(&in, ReadBytes, &code));
  if (!gif) return Fail(error, DecodeFailure(code));
  if (gif->SWidth <= 0 || gif->SHeight <= 0) return Fail(error, "GIF screen of no pixels");
  const auto width = static_cast<std::uint64_t>(gif->SWidth);
  const auto height = static_cast<std::uint64_t>(gif->SHeight);
  if (!WithinPixelLimit(width, height, maxPixels, error) ||
      !WithinFramesLimit(CountFrames(file), width, height, maxPixels, error))
    return false;
  out.raster = {};
  out.animation = {};
  out.animation.loops = 1;  // without the loop extension, once
  // The screen as the frames so far leave it, clear where none has drawn.
  Raster screen;
  screen.width = gif->SWidth;
  screen.height = gif->SHeight;
  screen.layout = PixelLayout::RGBA;
  AllocateRows(screen);
  Raster before;  // the screen before the last frame, when its disposal puts it back

  Control control;
  Control last;  // the last frame's, whose disposal comes before the next frame
  GifImageDesc lastDesc{};
  // A single frame that leaves some of the screen clear, or may, is RGBA;
  // an animation where some frame shows clear pixels.
  bool mayBeClear = false;
  std::uint64_t frames = 0;
  bool broken = false;
  for (bool more = true; more;) {
    GifRecordType type;
    bool read = DGifGetRecordType(gif.get(), &type) != GIF_ERROR;
    if (read && type == IMAGE_DESC_RECORD_TYPE) {
      read = DGifGetImageDesc(gif.get()) != GIF_ERROR;
      if (read && !WithinFramesLimit(frames + 1, width, height, maxPixels, error)) return false;
      // The extensions before the first frame are the metadata before the
      // pixels.
      if (read && frames == 0 && !TellMetadata(progress, out.metadata, error)) return false;
      if (read) {
        if (last.disposal == 2) ClearRectangle(lastDesc, screen);
        if (last.disposal == 3 && !before.pixels.empty()) screen.pixels = before.pixels;
        if (control.disposal == 3) before = screen;
        const GifImageDesc& d = gif->Image;
        mayBeClear = mayBeClear || control.transparent >= 0 || d.Left != 0 || d.Top != 0 ||
                     d.Width < screen.width || d.Height < screen.height;
        std::string problem;
        if (!DrawFrame(gif.get(), control, screen, problem, maxPixels)) {
          // A later frame's fault costs the frames from it on, not those before.
          if (frames == 0 || problem.ends_with(kPixelLimitEnd)) return Fail(error, problem);
          broken = true;
          break;
        }
        ++frames;
        (frames == 1 ? out.raster : out.animation.frames.emplace_back()) = screen;
        out.animation.delays.push_back({control.delay, 100});
        last = control;
        lastDesc = d;
      }
      control = {};
      // giflib keeps a copy of each frame's table with the frame, and would
      // lose this one when the next frame brings its own.
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    } else if (read && type == EXTENSION_RECORD_TYPE) {
      read = ReadExtension(gif.get(), out, control);
    } else if (read) {
      more = type != TERMINATE_RECORD_TYPE;
    }
    if (read) continue;
    if (frames == 0) return Fail(error, DecodeFailure(gif->Error));
    // The frames so far are whole: what follows them is lost, not they.
    broken = true;
    break;
  }
  if (frames == 0) return Fail(error, "GIF file without a frame");
  if (frames == 1) {
    // A still picture: no timing to keep.
    out.animation = {};
    if (!mayBeClear) DropAlphaWhereOpaque(out);
  } else {
    DropAlphaWhereOpaque(out);
  }
  out.grey = IsGrey(out.raster);
  for (const Raster& f : out.animation.frames) out.grey = out.grey && IsGrey(f);
  if (broken)
    out.warnings.push_back(frames == 1
                               ? "the file is unreadable after its first frame"
                               : "the file is unreadable after frame " + std::to_string(frames));
  return true;
}

namespace {

// A picture as GIF holds it: an index a pixel, a palette, and the index
// transparent pixels take (-1: none).
struct Indexed {
  std::vector<std::uint8_t> indices;
  std::vector<std::array<std::uint8_t, 3>> palette;
  int transparent = -1;
};

// The picture's own colours when there are few enough: every alpha 0 or
// 255, at most 256 colours, one of them for the transparent pixels.
bool ExactColours(const Raster& r, Indexed& out) {
  const int bpp = BytesPerPixel(r.layout), red = RedOffset(r.layout);
  const bool alpha = HasAlpha(r.layout);
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  out.indices.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
  bool anyTransparent = false;
  std::uint32_t lastKey = 0xFFFFFFFF;
  std::uint8_t lastIndex = 0;
  std::vector<std::size_t> transparentAt;
  std::size_t at = 0;
  for (std::int32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* p = r.row(y);
    for (std::int32_t x = 0; x < r.width; ++x, p += bpp, ++at) {
      if (alpha && p[3] == 0) {
        anyTransparent = true;
        transparentAt.push_back(at);
        continue;
      }
      if (alpha && p[3] != 255) return false;
      const std::uint32_t key = std::uint32_t{p[red]} << 16 | std::uint32_t{p[1]} << 8 | p[2 - red];
      if (key != lastKey) {
        auto [it, added] = index.try_emplace(key, static_cast<std::uint8_t>(index.size()));
        if (added && index.size() > 256) return false;
        lastKey = key, lastIndex = it->second;
      }
      out.indices[at] = lastIndex;
    }
  }
  if (index.size() + (anyTransparent ? 1 : 0) > 256) return false;
  out.palette.assign(index.size(), {});
  for (const auto& [key, i] : index)
    out.palette[i] = {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                      static_cast<std::uint8_t>(key)};
  if (anyTransparent) {
    out.transparent = static_cast<int>(out.palette.size());
    out.palette.push_back({0, 0, 0});
    for (std::size_t t : transparentAt) out.indices[t] = static_cast<std::uint8_t>(out.transparent);
  }
  return true;
}

// Runs OpenMP work of the calling thread on that thread alone: libimagequant
// sums per thread, so its palette would change with the number of cores.
class OneOpenMpThread {
 public:
  OneOpenMpThread() : was_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneOpenMpThread() { omp_set_num_threads(was_); }
  OneOpenMpThread(const OneOpenMpThread&) = delete;
  OneOpenMpThread& operator=(const OneOpenMpThread&) = delete;

 private:
  int was_;
};

// A palette of 256 colours made for the picture, the pixels dithered to it.
// GIF has one transparent index and no partial alpha: alpha below half is
// transparent, the rest opaque.
bool Quantised(const Raster& r, Indexed& out, std::string& error) {
  const int bpp = BytesPerPixel(r.layout), red = RedOffset(r.layout);
  const bool alpha = HasAlpha(r.layout);
  const std::size_t count = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
  std::vector<std::uint8_t> rgba(count * 4);
  std::uint8_t* q = rgba.data();
  for (std::int32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* p = r.row(y);
    for (std::int32_t x = 0; x < r.width; ++x, p += bpp, q += 4) {
      if (alpha && p[3] < 128) continue;  // all 0: one colour for liq
      q[0] = p[red], q[1] = p[1], q[2] = p[2 - red], q[3] = 255;
    }
  }
  const OneOpenMpThread oneThread;
  struct Liq {
    liq_attr* attr = liq_attr_create();
    liq_image* image = nullptr;
    liq_result* result = nullptr;
    ~Liq() {
      if (result != nullptr) liq_result_destroy(result);
      if (image != nullptr) liq_image_destroy(image);
      if (attr != nullptr) liq_attr_destroy(attr);
    }
  } liq;
  if (liq.attr == nullptr) return Fail(error, "cannot encode GIF: out of memory");
  liq.image = liq_image_create_rgba(liq.attr, rgba.data(), r.width, r.height, 0);
  if (liq.image == nullptr || liq_image_quantize(liq.image, liq.attr, &liq.result) != LIQ_OK)
    return Fail(error, "cannot encode GIF: cannot make a palette for the picture");
  out.indices.resize(count);
  if (liq_set_dithering_level(liq.result, 1.0f) != LIQ_OK ||
      liq_write_remapped_image(liq.result, liq.image, out.indices.data(), count) != LIQ_OK)
    return Fail(error, "cannot encode GIF: cannot map the picture to its palette");
  const liq_palette* palette = liq_get_palette(liq.result);
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color& c = palette->entries[i];
    if (c.a == 0 && out.transparent < 0) out.transparent = static_cast<int>(i);
    out.palette.push_back({c.r, c.g, c.b});
  }
  return true;
}

int WriteBytes(GifFileType* gif, const GifByteType* bytes, int n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + n);
  return n;
}

struct EncoderClose {
  void operator()(GifFileType* gif) const {
    int code = 0;
    EGifCloseFile(gif, &code);
  }
};

struct MapFree {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Sub-blocks of at most 255 bytes.
bool PutBlocks(GifFileType* gif, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 255) {
    const std::string_view piece = bytes.substr(at, 255);
    if (EGifPutExtensionBlock(gif, static_cast<int>(piece.size()), piece.data()) == GIF_ERROR)
      return false;
  }
  return true;
}

bool PutComment(GifFileType* gif, std::string_view text) {
  return EGifPutExtensionLeader(gif, COMMENT_EXT_FUNC_CODE) != GIF_ERROR && PutBlocks(gif, text) &&
         EGifPutExtensionTrailer(gif) != GIF_ERROR;
}

// The packet and its trailer, cut where a reader walking them as sub-blocks
// finds their length bytes.
bool PutXmp(GifFileType* gif, std::string_view xmp) {
  std::string raw(xmp);
  const auto trailer = XmpTrailer();
  raw.append(trailer.begin(), trailer.end());
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, static_cast<int>(kXmpApplication.size()),
                            kXmpApplication.data()) == GIF_ERROR)
    return false;
  for (std::size_t at = 0; at < raw.size();) {
    const std::size_t n = static_cast<unsigned char>(raw[at]);
    if (EGifPutExtensionBlock(gif, static_cast<int>(n), raw.data() + at + 1) == GIF_ERROR)
      return false;
    at += n + 1;
  }
  return EGifPutExtensionTrailer(gif) != GIF_ERROR;
}

}  // namespace

namespace {

// A frame's own colours where they fit, else a palette made for it.
bool IndexedOf(const Raster& r, Indexed& picture, std::string& error) {
  if (ExactColours(r, picture)) return true;
  picture = {};
  return Quantised(r, picture, error);
}

std::unique_ptr<ColorMapObject, MapFree> MapOf(const Indexed& picture) {
  int size = 2;
  while (size < static_cast<int>(picture.palette.size())) size *= 2;
  std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < picture.palette.size(); ++i)
    colours[i] = {picture.palette[i][0], picture.palette[i][1], picture.palette[i][2]};
  return std::unique_ptr<ColorMapObject, MapFree>(GifMakeMapObject(size, colours.data()));
}

bool AnyClear(const Indexed& picture) {
  return picture.transparent >= 0 && std::find(picture.indices.begin(), picture.indices.end(),
                                               picture.transparent) != picture.indices.end();
}

// Where a frame is drawn on the screen.
struct Rectangle {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

bool Opaque(const Raster& r) {
  if (!HasAlpha(r.layout)) return true;
  for (std::size_t i = 3; i < r.pixels.size(); i += 4)
    if (r.pixels[i] != 255) return false;
  return true;
}

// The least rectangle holding every pixel of now that differs from before;
// the first pixel when none does, since a frame draws something.
Rectangle Changed(const Raster& before, const Raster& now) {
  const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(now.layout));
  std::int32_t left = now.width, right = -1, top = now.height, bottom = -1;
  for (std::int32_t y = 0; y < now.height; ++y) {
    const std::uint8_t *a = before.row(y), *b = now.row(y);
    for (std::int32_t x = 0; x < now.width; ++x, a += bpp, b += bpp) {
      if (std::equal(a, a + bpp, b)) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = y;
    }
  }
  if (right < 0) return {0, 0, 1, 1};
  return {left, top, right - left + 1, bottom - top + 1};
}

// A frame's image descriptor, its own table (none for the first, which the
// screen's is) and its LZW data, as giflib writes them into the file: made
// apart by a giflib writer of its own over the same screen, so that frames
// are coded on threads of their own and put in the file in turn.
bool ImageBytes(Indexed& picture, const Rectangle& at, std::int32_t screenWidth,
                std::int32_t screenHeight, bool ownMap, std::vector<std::uint8_t>& out) {
  const std::unique_ptr<ColorMapObject, MapFree> map = MapOf(picture);
  if (!map) return false;
  std::vector<std::uint8_t> bytes;
  int code = 0;
  std::unique_ptr<GifFileType, EncoderClose> gif(EGifOpen(&bytes, WriteBytes, &code));
  if (!gif) return false;
  // The screen's table sets the first frame's code size, as in the file.
  bool ok = EGifPutScreenDesc(gif.get(), screenWidth, screenHeight, 8, 0, map.get()) != GIF_ERROR;
  const std::size_t start = bytes.size();
  ok = ok && EGifPutImageDesc(gif.get(), at.left, at.top, at.width, at.height, false,
                              ownMap ? map.get() : nullptr) != GIF_ERROR;
  for (std::int32_t y = 0; ok && y < at.height; ++y)
    ok = EGifPutLine(gif.get(), picture.indices.data() + std::size_t(y) * std::size_t(at.width),
                     at.width) != GIF_ERROR;
  // The last line flushes the codes and ends the data's sub-blocks.
  if (ok) out.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  return ok;
}

Raster Cropped(const Raster& r, const Rectangle& c) {
  Raster out;
  out.width = c.width, out.height = c.height, out.layout = r.layout;
  AllocateRows(out);
  const int bpp = BytesPerPixel(r.layout);
  for (std::int32_t y = 0; y < c.height; ++y)
    std::copy_n(r.row(c.top + y) + std::ptrdiff_t{c.left} * bpp, out.stride(), out.row(y));
  return out;
}

// The loop extension: repeats after the first showing, 0 without end.
bool PutLoops(GifFileType* gif, std::uint32_t loops) {
  const unsigned repeats = loops == 0 ? 0 : std::min<std::uint32_t>(loops - 1, 65535);
  const GifByteType count[3] = {1, static_cast<GifByteType>(repeats & 0xFF),
                                static_cast<GifByteType>(repeats >> 8)};
  return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, static_cast<int>(kLoopApplication.size()),
                               kLoopApplication.data()) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, 3, count) != GIF_ERROR &&
         EGifPutExtensionTrailer(gif) != GIF_ERROR;
}

}  // namespace

bool EncodeGif(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error) {
  const Raster& r = image.raster;
  if (r.width <= 0 || r.height <= 0) return Fail(error, "cannot encode GIF: image has no pixels");
  if (r.width > kGifMaxSide || r.height > kGifMaxSide)
    return Fail(error, "too large for GIF, which holds at most 65535 pixels a side");
  const ImageMetadata& m = image.metadata;
  // A NUL byte would end the packet's sub-blocks early.
  if (m.xmp.find('\0') != std::string::npos)
    return Fail(error, "cannot encode GIF: the XMP holds a NUL byte, which GIF cannot carry");
  const AnimationFrames& animation = image.animation;
  const bool animated = !animation.frames.empty();

  // The first's table is the screen's, the others their own. Where no frame
  // has clear pixels each after the first draws only what changes, over the
  // one before; else each is whole, one with clear pixels following one
  // cleared away.
  std::vector<const Raster*> frames = {&r};
  for (const Raster& f : animation.frames) {
    if (f.width != r.width || f.height != r.height || f.layout != r.layout)
      return Fail(error, "cannot encode GIF: the frames differ in size");
    frames.push_back(&f);
  }
  const bool byChanges = animated && std::all_of(frames.begin(), frames.end(),
                                                 [](const Raster* f) { return Opaque(*f); });
  // Each frame's place, colours and LZW data on a thread of its own (they
  // depend on the frame and the one before alone); the first that fails
  // tells why. The pixels' indices go once coded: the file holds the codes.
  const auto count = static_cast<std::int32_t>(frames.size());
  std::vector<Indexed> pictures(frames.size());
  std::vector<Rectangle> places(frames.size(), Rectangle{0, 0, r.width, r.height});
  std::vector<std::vector<std::uint8_t>> images(frames.size());
  std::vector<char> clear(frames.size(), 0);
  std::vector<std::string> errors(frames.size());
  std::vector<char> failed(frames.size(), 0);
  auto map = [&](std::int32_t f) {
    const auto i = static_cast<std::size_t>(f);
    try {
      if (byChanges && i > 0) places[i] = Changed(*frames[i - 1], *frames[i]);
      const bool whole = places[i].width == r.width && places[i].height == r.height;
      failed[i] =
          !IndexedOf(whole ? *frames[i] : Cropped(*frames[i], places[i]), pictures[i], errors[i]);
      if (failed[i]) return;
      clear[i] = AnyClear(pictures[i]);
      if (!ImageBytes(pictures[i], places[i], r.width, r.height, i > 0, images[i])) {
        errors[i] = "cannot encode GIF";
        failed[i] = 1;
      }
      pictures[i].indices = {};
    } catch (const std::bad_alloc&) {
      errors[i] = "cannot encode GIF: out of memory";
      failed[i] = 1;
    }
  };
  // A frame smaller than a band is not worth a thread.
  const std::int64_t frameBytes = std::int64_t{r.width} * r.height * BytesPerPixel(r.layout);
  const int threads = frameBytes < kLeastBandBytes ? 1 : std::clamp(options.threads, 1, count);
  if (threads > 1 && options.executor != nullptr) {
    options.executor->ForEach(count, threads - 1, map);
  } else if (threads > 1) {
    ThreadPool pool(threads);
    pool.ForEach(count, threads - 1, map);
  } else {
    for (std::int32_t f = 0; f < count; ++f) map(f);
  }
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (failed[i]) return Fail(error, errors[i]);
  std::unique_ptr<ColorMapObject, MapFree> screenMap = MapOf(pictures[0]);
  if (!screenMap) return Fail(error, "cannot encode GIF: out of memory");

  std::vector<std::uint8_t> bytes;
  int code = 0;
  std::unique_ptr<GifFileType, EncoderClose> gif(EGifOpen(&bytes, WriteBytes, &code));
  if (!gif) return Fail(error, "cannot encode GIF: out of memory");
  std::vector<std::string_view> comments(m.comments.begin(), m.comments.end());
  for (const auto& [keyword, text] : m.text)
    if (keyword == kCommentKeyword) comments.push_back(text);
  EGifSetGifVersion(
      gif.get(), animated || pictures[0].transparent >= 0 || !comments.empty() || !m.xmp.empty());
  bool ok = EGifPutScreenDesc(gif.get(), r.width, r.height, 8, 0, screenMap.get()) != GIF_ERROR;
  if (animated && animation.loops != 1) ok = ok && PutLoops(gif.get(), animation.loops);
  for (std::string_view c : comments) ok = ok && PutComment(gif.get(), c);
  if (!m.xmp.empty()) ok = ok && PutXmp(gif.get(), m.xmp);
  for (std::size_t i = 0; ok && i < pictures.size(); ++i) {
    const Indexed& picture = pictures[i];
    // A whole frame over one that shows through its clear pixels: the one
    // before is cleared away first.
    const bool nextClear = !byChanges && i + 1 < pictures.size() && clear[i + 1];
    const std::uint64_t delay = i < animation.delays.size()
                                    ? std::min<std::uint64_t>(animation.delays[i].In(100), 65535)
                                    : 0;
    if (animated || picture.transparent >= 0) {
      const GifByteType control[4] = {
          static_cast<GifByteType>((animated ? (nextClear ? 2 : 1) << 2 : 0) |
                                   (picture.transparent >= 0 ? 1 : 0)),
          static_cast<GifByteType>(delay & 0xFF), static_cast<GifByteType>(delay >> 8),
          static_cast<GifByteType>(std::max(picture.transparent, 0))};
      ok = EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, control) != GIF_ERROR;
    }
    // giflib writes each piece as it is given: the frame's own bytes go
    // after its control block.
    bytes.insert(bytes.end(), images[i].begin(), images[i].end());
    images[i] = {};
  }
  GifFileType* const open = gif.release();
  // Closing writes the trailer.
  ok = EGifCloseFile(open, &code) != GIF_ERROR && ok;
  if (!ok) return Fail(error, "cannot encode GIF");
  out = std::move(bytes);
  return true;
}

namespace {
constexpr std::string_view kGifExtensions[] = {"gif"};
}  // namespace

extern const Codec kGifCodec = {
    .format = FileFormat::Gif,
    .name = "gif",
    .label = "GIF",
    .extensions = kGifExtensions,
    .sniff =
        [](std::span<const std::uint8_t> head) {
          return head.size() >= 6 && (std::equal(head.begin(), head.begin() + 6, "GIF87a") ||
                                      std::equal(head.begin(), head.begin() + 6, "GIF89a"));
        },
    .headerPixels = [](std::span<const std::uint8_t> head) -> std::uint64_t {
      if (head.size() < 10) return 0;
      auto u16 = [&](std::size_t at) {
        return std::uint64_t{head[at]} | std::uint64_t{head[at + 1]} << 8;
      };
      return u16(6) * u16(8);
    },
    .decode = [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                 std::string& error, DecodeProgress* progress,
                 int) { return DecodeGif(file, maxPixels, out, error, progress); },
    .encode = EncodeGif,
    .streamsRows = false,
    .alpha = true,
    // A palette of greys is no other form.
    .grey = false,
    .holds = {.icc = false,
              .exif = false,
              .xmp = true,
              .resolution = false,
              .text = false,
              .comments = true},
    .maxSide = kGifMaxSide,
    .rowsInFlight = nullptr,
    .framesHeld = GifFrameCount,
    .frames = true,
    .pages = false,
    .sixteenBits = false,
};

}  // namespace monocolor
