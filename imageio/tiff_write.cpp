// TIFF pages written through libtiff: the tags of their pixels, and their
// strips compressed on threads of their own into scratch files and written
// into the file in order.
#include <libdeflate.h>
#include <monocolor/imageio/colour_space.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "palette_index.h"
#include "tiff_lzw.h"
#include "tiff_private.h"

namespace monocolor::tiff_detail {

namespace {

// The fewest bytes of rows the encoder gives a thread of their own.
constexpr std::uint64_t kLaneBytes = 64 << 10;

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

}  // namespace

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

namespace {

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
  // Deflate's strips are compressed by libdeflate (several times faster than
  // libtiff's zlib for strips this small), LZW's by our own encoder (faster
  // than libtiff's), into deflated.
  libdeflate_compressor* compressor = nullptr;
  std::unique_ptr<LzwEncoder> lzw;
  std::vector<std::uint8_t> deflated;
  // The first strip it could not compress, and why; a lane takes no strip after.
  std::uint64_t failed = UINT64_MAX;
  std::string why;
  std::exception_ptr thrown;

  StripLane() = default;
  StripLane(const StripLane&) = delete;
  StripLane& operator=(const StripLane&) = delete;
  ~StripLane() { libdeflate_free_compressor(compressor); }
};

// The horizontal predictor (TIFF 6.0, section 14) over rows of samples,
// samples to a pixel, each sample less the one a pixel before it.
template <typename Sample>
void PredictHorizontally(Sample* rows, std::uint32_t count, std::uint64_t width, int samples) {
  const std::uint64_t n = width * static_cast<std::uint64_t>(samples);
  for (std::uint32_t y = 0; y < count; ++y, rows += n)
    for (std::uint64_t i = n; i-- > static_cast<std::uint64_t>(samples);)
      rows[i] = static_cast<Sample>(rows[i] - rows[i - static_cast<std::uint64_t>(samples)]);
}

// A strip's bytes, taken out of its lane's scratch file, which then lets
// them go: only the strips not yet in the file are held.
struct CompressedStrip {
  const StripLane* lane = nullptr;
  std::vector<std::uint8_t> bytes;
  bool made = false;
};

}  // namespace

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
    std::vector<bool> finished(strips);
    std::uint64_t top = 0;  // the strips finished from the first
    // The strips finished from the first go into the file as they come (but
    // JPEG's, whose tables come first, from a lane's scratch file once all
    // are done), their buffers kept for later strips.
    const bool inTurn = options.tiffCompression != TiffCompression::Jpeg;
    std::uint64_t written = 0;
    bool writeFailed = false;
    std::vector<std::vector<std::uint8_t>> spare;
    auto writeStrips = [&](std::uint64_t end) {
      for (; written < end && !writeFailed; ++written) {
        CompressedStrip& c = compressed[written];
        if (!c.made) return;
        if (TIFFWriteRawStrip(t, static_cast<std::uint32_t>(written), c.bytes.data(),
                              static_cast<tmsize_t>(c.bytes.size())) < 0) {
          writeFailed = true;
          stop = true;
          return;
        }
        c.bytes.clear();
        spare.push_back(std::move(c.bytes));
      }
    };
    auto finish = [&](std::uint64_t strip) {
      const std::lock_guard lock(finishing);
      finished[strip] = true;
      while (top < strips && finished[top]) ++top;
      if (feed != nullptr)
        feed->Release(
            static_cast<std::int32_t>(std::min<std::uint64_t>(top * rowsPerStrip, r.height)));
      if (inTurn) writeStrips(top);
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
      // RGB or RGBA rows in the file's order already: copied whole.
      const bool straight = !indexed && !image.grey && red == 0 && bpp == perPixel;
      bool packed = true;
      if (straight) {
        for (std::uint32_t y = 0; y < rows; ++y)
          std::memcpy(lane.rows.data() + rowBytes * y, r.row(static_cast<std::int32_t>(y0 + y)),
                      static_cast<std::size_t>(rowBytes));
      } else if (r.depth == 16) {
        packed = pack(
            reinterpret_cast<std::uint16_t*>(lane.rows.data()),
            [](const std::uint8_t* row) { return reinterpret_cast<const std::uint16_t*>(row); });
      } else {
        packed = pack(lane.rows.data(), [](const std::uint8_t* row) { return row; });
      }
      if (!packed) return false;
      TIFF* scratch = lane.tif.get();
      lane.message.clear();
      const auto packedBytes = static_cast<std::size_t>(rowBytes * rows);
      const TiffCompression compression = options.tiffCompression;
      if (compression == TiffCompression::Deflate || compression == TiffCompression::Lzw) {
        // The predictor as libtiff applies it (not to palette indices),
        // then a zlib stream, as libtiff writes Adobe deflate, or LZW codes.
        if (!indexed && r.depth == 16)
          PredictHorizontally(reinterpret_cast<std::uint16_t*>(lane.rows.data()), rows,
                              static_cast<std::uint64_t>(r.width), perPixel);
        else if (!indexed)
          PredictHorizontally(lane.rows.data(), rows, static_cast<std::uint64_t>(r.width),
                              perPixel);
        std::size_t n = 0;
        if (compression == TiffCompression::Lzw) {
          if (!lane.lzw) lane.lzw = std::make_unique<LzwEncoder>();
          lane.lzw->Encode({lane.rows.data(), packedBytes}, lane.deflated);
          n = lane.deflated.size();
        } else {
          if (lane.compressor == nullptr) lane.compressor = libdeflate_alloc_compressor(6);
          if (lane.compressor == nullptr) {
            lane.why = "out of memory";
            return false;
          }
          lane.deflated.resize(libdeflate_zlib_compress_bound(lane.compressor, packedBytes));
          n = libdeflate_zlib_compress(lane.compressor, lane.rows.data(), packedBytes,
                                       lane.deflated.data(), lane.deflated.size());
          if (n == 0) {
            lane.why = "libdeflate failed while deflating";
            return false;
          }
        }
        if (TIFFWriteRawStrip(scratch, static_cast<std::uint32_t>(strip), lane.deflated.data(),
                              static_cast<tmsize_t>(n)) < 0) {
          lane.why = lane.message;
          return false;
        }
      } else if (TIFFWriteEncodedStrip(scratch, static_cast<std::uint32_t>(strip), lane.rows.data(),
                                       static_cast<tmsize_t>(packedBytes)) < 0) {
        lane.why = lane.message;
        return false;
      }
      CompressedStrip& c = compressed[strip];
      c.lane = &lane;
      const std::uint64_t offset = TIFFGetStrileOffset(scratch, static_cast<std::uint32_t>(strip));
      const std::uint64_t size = TIFFGetStrileByteCount(scratch, static_cast<std::uint32_t>(strip));
      Memory& m = lane.memory;
      if (offset < m.base || offset - m.base > lane.bytes.size() ||
          size > lane.bytes.size() - (offset - m.base)) {
        lane.why = "a strip's bytes are not where they were written";
        return false;
      }
      {
        const std::lock_guard lock(finishing);
        if (!spare.empty()) {
          c.bytes = std::move(spare.back());
          spare.pop_back();
        }
      }
      const auto* at = lane.bytes.data() + (offset - m.base);
      c.bytes.assign(at, at + size);
      c.made = true;
      // The scratch file's bytes so far are taken.
      m.base = m.size;
      lane.bytes.clear();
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
    writeStrips(strips);
    if (writeFailed || written < strips) return Fail(error, "cannot encode TIFF", message);
    if (!TIFFWriteDirectory(t)) return Fail(error, "cannot encode TIFF", message);
    if (page == 0 && exif && !WriteExifDirectories(t, exif.get()))
      return Fail(error, "cannot write the EXIF into TIFF", message);
  }
  return true;
}

}  // namespace monocolor::tiff_detail
