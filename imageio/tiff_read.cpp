// TIFF pages read through libtiff: the file's own directories where libtiff
// hides what they declare, each page's layout and budget checked before
// anything is decoded, its samples into the raster directly or through
// libtiff's RGBA interface, and its metadata.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "tiff_lzw.h"
#include "tiff_private.h"

namespace monocolor::tiff_detail {

namespace {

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
// The most bytes of blocks the lanes of a streamed picture decode at once.
constexpr std::uint64_t kStreamedBlockBytes = std::uint64_t{32} << 20;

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

// Whether a page's LZW strips or tiles are decoded by our own decoder, and
// what libtiff does after its own: the horizontal predictor undone, 16-bit
// samples put in the machine's order. Left to libtiff: bits filled from the
// low end, and the predictor on samples of other sizes.
struct OwnLzw {
  bool used = false;
  bool predicted = false;
  bool swapped = false;
  std::uint32_t stride = 1;  // samples from a pixel to the next in a block
};

OwnLzw OwnLzwOf(TIFF* tif, const Samples& s) {
  OwnLzw o;
  std::uint16_t compression = COMPRESSION_NONE, predictor = PREDICTOR_NONE;
  std::uint16_t fill = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_LZW) return o;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
  o.predicted = predictor == PREDICTOR_HORIZONTAL;
  o.used = fill == FILLORDER_MSB2LSB &&
           (predictor == PREDICTOR_NONE || (o.predicted && (s.bits == 8 || s.bits == 16)));
  o.swapped = s.bits == 16 && TIFFIsByteSwapped(tif);
  o.stride = s.separate ? 1 : s.perPixel;
  return o;
}

template <typename Sample>
void AddHorizontally(Sample* row, std::uint64_t samples, std::uint32_t stride) {
  for (std::uint64_t i = stride; i < samples; ++i)
    row[i] = static_cast<Sample>(row[i] + row[i - stride]);
}

// What libtiff does to decoded rows of rowBytes after its LZW decoder.
void Finish(const OwnLzw& o, std::uint16_t bits, std::uint8_t* bytes, std::uint64_t size,
            std::uint64_t rowBytes) {
  auto* samples = reinterpret_cast<std::uint16_t*>(bytes);
  if (o.swapped)
    for (std::uint64_t i = 0; i < size / 2; ++i) samples[i] = __builtin_bswap16(samples[i]);
  if (!o.predicted) return;
  for (std::uint64_t at = 0; at + rowBytes <= size; at += rowBytes) {
    if (bits == 8)
      AddHorizontally(bytes + at, rowBytes, o.stride);
    else
      AddHorizontally(samples + at / 2, rowBytes / 2, o.stride);
  }
}

// libtiff reads no more of a block's bytes than ten times its decoded bytes
// and 4 KB, where they are over 1 MB.
std::uint64_t StoredBytesRead(std::uint64_t stored, std::uint64_t blockBytes) {
  if (stored > (std::uint64_t{1} << 20) && (stored - 4096) / 10 > blockBytes)
    return blockBytes * 10 + 4096;
  return stored;
}

// Block index of LZW codes into block, its bytes decoded, as libtiff's
// TIFFReadEncodedStrip or TIFFReadEncodedTile would: got is the bytes,
// or -1 with libtiff's kind of message. False where libtiff is to decode it
// (old codes, or bytes past the file, which libtiff tells its own way).
bool ReadOwnLzw(Lane& lane, const OwnLzw& o, const Layout& l, std::uint16_t bits,
                std::uint32_t index, std::span<std::uint8_t> block, tmsize_t& got) {
  TIFF* tif = lane.tif;
  const Memory& m = *lane.memory;
  const std::uint64_t offset = TIFFGetStrileOffset(tif, index);
  const std::uint64_t stored = StoredBytesRead(TIFFGetStrileByteCount(tif, index), l.bytes);
  if (stored == 0 || m.data == nullptr || m.base != 0 || offset > m.size ||
      stored > m.size - offset)
    return false;
  // libtiff's test for the old codes, made before their bytes are read.
  if (stored >= 2 && m.data[offset] == 0 && (m.data[offset + 1] & 1) != 0) return false;
  lane.codes.resize(static_cast<std::size_t>(stored));
  const auto want = static_cast<tmsize_t>(stored);
  if ((l.tiled ? TIFFReadRawTile(tif, index, lane.codes.data(), want)
               : TIFFReadRawStrip(tif, index, lane.codes.data(), want)) != want)
    return false;
  switch (DecodeLzw(lane.codes, block)) {
    case LzwDecoded::Whole:
      Finish(o, bits, block.data(), block.size(), l.rowBytes);
      got = static_cast<tmsize_t>(block.size());
      return true;
    case LzwDecoded::CutShort:
      *lane.message = "Not enough data";
      got = -1;
      return true;
    case LzwDecoded::Corrupt:
      *lane.message = "its LZW codes are damaged";
      got = -1;
      return true;
    case LzwDecoded::OldStyle:
      break;
  }
  return false;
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
  const OwnLzw lzw = OwnLzwOf(first.tif, s);
  // RGB or RGBA samples as the raster holds them, row by row.
  const bool straight = s.colours == 3 && !s.separate && !s.inverted &&
                        s.perPixel == (s.alpha ? 4 : 3) && s.bits == (deep ? 16 : 8);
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
    tmsize_t got = -1;
    if (!lzw.used || !ReadOwnLzw(lane, lzw, l, s.bits, index,
                                 {block, static_cast<std::size_t>(blocks.cost(tif, at))}, got))
      got = l.tiled ? TIFFReadEncodedTile(tif, index, block, static_cast<tmsize_t>(l.bytes))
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
      if (straight) {
        std::memcpy(dst, src, std::size_t{cols} * bpp);
        continue;
      }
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
    // Streamed, the lanes' blocks and the ring of rows they are told into
    // grow with the lanes: big blocks take fewer, so that the picture
    // streams in the memory of a few of them. Held whole, it takes all.
    const int streamed = static_cast<int>(
        std::clamp<std::uint64_t>(kStreamedBlockBytes / std::max<std::uint64_t>(layout.bytes, 1), 1,
                                  static_cast<std::uint64_t>(std::max(threads, 1))));
    const std::uint64_t blockRows =
        (std::uint64_t{static_cast<std::uint32_t>(streamed)} + layout.across - 1) / layout.across +
        1;
    progress->rowsAtOnce = static_cast<std::int32_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(progress->rowsAtOnce, blockRows * layout.height), height));
    if (!StartRows(*progress, error)) return false;
    if (r.rowsHeld != 0) threads = streamed;
  }
  AllocateRows(r);
  if (!ReadDirect(first, s, layout, budget, r, threads, progress, error)) return false;
  if (s.associated) Unpremultiply(r);
  return true;
}

}  // namespace

// Every page of the file into out, the first's picture and the others' in
// out.pages, within budget. libtiff ends the chain of pages where it loops
// back; a page is at least its directory's bytes, so the file's size bounds
// their number, and their pixels together are within maxPixels.
bool Decode(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
            std::string& error, Budget& budget, int threads, DecodeProgress* progress) {
  std::string message;
  Memory memory{file.data(), file.size()};
  if (progress != nullptr) memory.passed = &progress->passed;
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

}  // namespace monocolor::tiff_detail
