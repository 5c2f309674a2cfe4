// JPEG through libjpeg-turbo's libjpeg interface, which also carries ICC
// profiles.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs stdio.h first, jerror.h needs jpeglib.h.
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <monocolor/imageio/byte_sink.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jpeg.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "bytes.h"
#include "colour_profile.h"
#include "jpeg_bands.h"
#include "metadata_text.h"
#include "xmp_extended.h"

namespace monocolor {
namespace {

// Threads beside the caller's that decoding in bands into a ring pays for,
// as measured (bench/compare_tools.sh): fewer lose to one libjpeg decode.
constexpr int kLeastStreamedBandThreads = 5;

// What APP1 segments start with, by what they hold.
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};

bool StartsWith(const jpeg_saved_marker_ptr m, std::span<const std::uint8_t> prefix) {
  return m->data_length >= prefix.size() && std::memcmp(m->data, prefix.data(), prefix.size()) == 0;
}
bool StartsWith(const jpeg_saved_marker_ptr m, std::string_view prefix) {
  return StartsWith(m, {reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()});
}

// The metadata in the markers read with the header; the ICC profile is read
// apart.
void ReadMarkers(const jpeg_decompress_struct& cinfo, ImageMetadata& metadata,
                 std::vector<std::string>& warnings) {
  std::vector<std::string_view> extendedXmp;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    const auto* data = reinterpret_cast<const char*>(m->data);
    if (m->marker == JPEG_COM) {
      metadata.comments.emplace_back(data, m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && StartsWith(m, kExifHeader) && metadata.exif.empty() &&
               LooksLikeExif({m->data + sizeof kExifHeader, m->data_length - sizeof kExifHeader})) {
      metadata.exif.assign(m->data + sizeof kExifHeader, m->data + m->data_length);
    } else if (m->marker == JPEG_APP0 + 1 && StartsWith(m, kXmpHeader) && metadata.xmp.empty()) {
      metadata.xmp.assign(data + kXmpHeader.size(), m->data_length - kXmpHeader.size());
    } else if (m->marker == JPEG_APP0 + 1 && StartsWith(m, kXmpExtensionHeader)) {
      extendedXmp.emplace_back(data, m->data_length);
    }
  }
  if (!metadata.xmp.empty())
    metadata.xmp = MergeExtendedXmp(std::move(metadata.xmp), extendedXmp, warnings);
  if (cinfo.saw_JFIF_marker && (cinfo.density_unit == 1 || cinfo.density_unit == 2) &&
      cinfo.X_density > 0 && cinfo.Y_density > 0) {
    const double perMetre = cinfo.density_unit == 1 ? 1 / kMetresPerInch : 100;
    metadata.xPixelsPerMetre = cinfo.X_density * perMetre;
    metadata.yPixelsPerMetre = cinfo.Y_density * perMetre;
  }
}

// The segments EncodeJpeg writes after the ones libjpeg writes, built before
// libjpeg runs so that nothing is allocated where it may jump.
struct Segment {
  int marker;
  std::vector<std::uint8_t> data;
};

std::vector<Segment> MetadataSegments(const ImageMetadata& metadata) {
  std::vector<Segment> segments;
  auto add = [&](int marker, std::string_view header, const void* data, std::size_t size) {
    // What does not fit in one segment is left out: readers take EXIF from
    // one segment (XMP is split before).
    if (size == 0 || header.size() + size > kJpegSegmentBytes) return;
    Segment s{marker, std::vector<std::uint8_t>(header.begin(), header.end())};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    s.data.insert(s.data.end(), bytes, bytes + size);
    segments.push_back(std::move(s));
  };
  add(JPEG_APP0 + 1, {reinterpret_cast<const char*>(kExifHeader), sizeof kExifHeader},
      metadata.exif.data(), metadata.exif.size());
  if (kXmpHeader.size() + metadata.xmp.size() <= kJpegSegmentBytes) {
    add(JPEG_APP0 + 1, kXmpHeader, metadata.xmp.data(), metadata.xmp.size());
  } else {
    std::vector<std::string> extension;
    const std::string standard = SplitExtendedXmp(
        metadata.xmp, kJpegSegmentBytes - kXmpHeader.size(), kJpegSegmentBytes, extension);
    add(JPEG_APP0 + 1, kXmpHeader, standard.data(), standard.size());
    for (const std::string& e : extension) add(JPEG_APP0 + 1, {}, e.data(), e.size());
  }
  for (const std::string& c : metadata.comments) add(JPEG_COM, {}, c.data(), c.size());
  for (const auto& [keyword, text] : metadata.text)
    if (keyword == kCommentKeyword) add(JPEG_COM, {}, text.data(), text.size());
  return segments;
}

// JFIF density from pixels per metre: dots per inch when a whole number of
// them is what was stored, as BMP's 3780 stands for 96 and PNG's 11811 for
// 300, else dots per centimetre.
void SetDensity(const ImageMetadata& metadata, jpeg_compress_struct& cinfo) {
  const double x = metadata.xPixelsPerMetre, y = metadata.yPixelsPerMetre;
  if (!(x > 0 && y > 0)) return;
  const double xInch = std::round(x * kMetresPerInch), yInch = std::round(y * kMetresPerInch);
  const bool inches =
      std::abs(xInch / kMetresPerInch - x) < 0.6 && std::abs(yInch / kMetresPerInch - y) < 0.6;
  const double xd = inches ? xInch : x / 100, yd = inches ? yInch : y / 100;
  cinfo.density_unit = inches ? 1 : 2;
  cinfo.X_density = static_cast<UINT16>(std::clamp(std::lround(xd), 1l, 65535l));
  cinfo.Y_density = static_cast<UINT16>(std::clamp(std::lround(yd), 1l, 65535l));
}

// libjpeg reports errors through a callback that must not return; it jumps
// back to the decoder. Warnings of corrupt or missing data count as errors:
// libjpeg would otherwise make up the missing pixels. Those about metadata
// alone are noted, for a warning of ours each.
struct ErrorHandler {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool badIcc, jfifVersion;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, handler->message);
  std::longjmp(handler->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* handler = reinterpret_cast<ErrorHandler*>(cinfo->err);
  if (cinfo->err->msg_code == JWRN_BOGUS_ICC)
    handler->badIcc = true;
  else if (cinfo->err->msg_code == JWRN_JFIF_MAJOR)
    handler->jfifVersion = true;
  else
    OnError(cinfo);
}

void WarnOfMetadata(const ErrorHandler& handler, std::vector<std::string>& warnings) {
  if (handler.jfifVersion) warnings.push_back("a JFIF header of an unknown version, read as 1.x");
  if (handler.badIcc)
    warnings.push_back("an ICC profile in segments missing or out of order, left out");
}

void InstallHandler(ErrorHandler& handler) {
  jpeg_std_error(&handler.manager);
  handler.manager.error_exit = OnError;
  handler.manager.emit_message = OnMessage;
  handler.message[0] = '\0';
  handler.badIcc = handler.jfifVersion = false;
}

// Runs steps, which may only call libjpeg and touch plain data: an error
// jumps out of them, past any destructor. False when libjpeg reported an
// error; its message is then in handler.message.
template <typename Steps>
[[gnu::noinline]] bool Guarded(ErrorHandler& handler, Steps& steps) {
  if (setjmp(handler.jump)) return false;
  steps();
  return true;
}

J_COLOR_SPACE ColourSpaceOf(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::BGR:
      return JCS_EXT_BGR;
    case PixelLayout::RGB:
      return JCS_EXT_RGB;
    case PixelLayout::BGRA:
      return JCS_EXT_BGRA;
    case PixelLayout::RGBA:
      return JCS_EXT_RGBA;
  }
  return JCS_EXT_RGB;
}

// How libjpeg is given the rows: the raster's own, or each converted, with
// alpha laid over the background, or to one grey channel.
struct Rows {
  int components;
  J_COLOR_SPACE space;
  bool converted;
};

Rows RowsToEncode(const ImageFile& image, const EncodeOptions& options) {
  const Raster& raster = image.raster;
  const bool alpha = HasAlpha(raster.layout);
  const auto& under = options.background;
  // Grey pixels over a coloured background are not grey.
  const bool grey = image.grey && (!alpha || (under[0] == under[1] && under[1] == under[2]));
  if (!alpha && !grey) return {BytesPerPixel(raster.layout), ColourSpaceOf(raster.layout), false};
  return {grey ? 1 : 3, grey ? JCS_GRAYSCALE : JCS_EXT_RGB, true};
}

// Row y as libjpeg takes it: the raster's own, or converted into `into`,
// room for a row of rows.components bytes a pixel (unused, and null, when
// the rows are the raster's).
const std::uint8_t* RowToEncode(const ImageFile& image, const EncodeOptions& options,
                                const Rows& rows, std::int32_t y, std::uint8_t* into) {
  const Raster& raster = image.raster;
  const std::uint8_t* from = raster.row(y);
  if (!rows.converted) return from;
  const bool alpha = HasAlpha(raster.layout);
  const auto& under = options.background;
  const int bytes = BytesPerPixel(raster.layout), red = RedOffset(raster.layout);
  std::uint8_t* to = into;
  for (std::int32_t x = 0; x < raster.width; ++x, from += bytes, to += rows.components) {
    const unsigned a = alpha ? from[3] : 255;
    const std::uint8_t rgb[3] = {from[red], from[1], from[2 - red]};
    for (int c = 0; c < rows.components; ++c)
      to[c] = static_cast<std::uint8_t>((rgb[c] * a + under[c] * (255 - a) + 127) / 255);
  }
  return into;
}

}  // namespace

bool DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                std::string& error, DecodeProgress* progress, int threads) {
  jpeg_decompress_struct cinfo = {};
  ErrorHandler handler;
  InstallHandler(handler);
  cinfo.err = &handler.manager;
  auto fail = [&] {
    jpeg_destroy_decompress(&cinfo);
    error = std::string("unreadable JPEG data: ") + handler.message;
    return false;
  };

  auto header = [&] {
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
  };
  if (!Guarded(handler, header)) return fail();
  // libjpeg turns YCCK into CMYK; we turn CMYK into RGB.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  if (!WithinPixelLimit(cinfo.image_width, cinfo.image_height,
                        PixelsAllowed(maxPixels, progress, !cmyk), error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  ReadMarkers(cinfo, out.metadata, out.warnings);
  out.grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  // Adobe's programs write CMYK inverted, and mark their files.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;

  JOCTET* icc = nullptr;
  unsigned int iccLength = 0;
  auto start = [&] {
    if (!jpeg_read_icc_profile(&cinfo, &icc, &iccLength)) icc = nullptr;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGB;  // grey is widened
    jpeg_start_decompress(&cinfo);
  };
  const bool started = Guarded(handler, start);
  if (icc != nullptr) {
    out.metadata.iccProfile.assign(icc, icc + iccLength);
    std::free(icc);
  }
  if (!started) return fail();
  WarnOfMetadata(handler, out.warnings);

  Raster& raster = out.raster;
  raster.width = static_cast<std::int32_t>(cinfo.output_width);
  raster.height = static_cast<std::int32_t>(cinfo.output_height);
  raster.layout = cmyk ? PixelLayout::RGBA : PixelLayout::RGB;  // CMYK: 4 bytes a pixel, at first
  // CMYK rows are final only once turned into RGB, at the end: told of the
  // metadata alone.
  if (cmyk && !TellMetadata(progress, out.metadata, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (cmyk) progress = nullptr;
  // Rows held in a ring are read as they come by the caller, on a thread
  // of its own: the bands get the others, when there are enough of them to
  // gain more than the parse in chunks costs beside libjpeg's own (about a
  // quarter more time in all). They run ahead of the rows told by as many
  // as the bands on every thread: the ring must have room for them, and only
  // then is it made larger (rows told in larger groups keep the caller
  // waiting longer).
  const int ringThreads = threads - 1;
  const std::int32_t ahead =
      cmyk || ringThreads < kLeastStreamedBandThreads ? 0 : JpegBandRowsAhead(file, ringThreads);
  if (progress != nullptr && ahead > 0)
    progress->rowsAtOnce = std::max(progress->rowsAtOnce, ahead);
  if (progress != nullptr && !StartRows(*progress, error)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  AllocateRows(raster);
  // In bands where the file allows, into the ring if the rows are held in
  // one. Should a band fail, the plain decode below goes on from the rows
  // told, their pixels the same (and perhaps no longer the decoder's to
  // write).
  JDIMENSION told = 0;
  const int bandThreads = raster.rowsHeld == 0 ? threads : ringThreads;
  if (!cmyk && (raster.rowsHeld == 0 ? threads >= 2 : ahead > 0)) {
    const bool decoded = DecodeJpegInBands(
        file, raster.pixels.data(), raster.stride(), bandThreads,
        [&](std::int32_t rows) {
          told = static_cast<JDIMENSION>(rows);
          if (progress != nullptr) progress->rows(rows);
        },
        raster.rowsHeld, 0,
        [&](std::span<const std::uint8_t> passed) { TellPassed(progress, passed); });
    if (decoded) {
      // The bands have read every byte they will.
      TellPassed(progress, file);
      jpeg_destroy_decompress(&cinfo);
      return true;
    }
  }
  std::vector<std::uint8_t> skipped;
  if (told > 0) skipped.resize(static_cast<std::size_t>(raster.stride()));
  std::size_t passedTo = 0;  // the file's bytes told passed
  auto read = [&] {
    const auto rowsPerReport =
        static_cast<JDIMENSION>(progress != nullptr ? progress->rowsAtOnce : 1);
    while (cinfo.output_scanline < cinfo.output_height) {
      const JDIMENSION y = cinfo.output_scanline;
      JSAMPROW row = y < told ? skipped.data() : raster.row(static_cast<std::int32_t>(y));
      jpeg_read_scanlines(&cinfo, &row, 1);
      const JDIMENSION done = cinfo.output_scanline;
      if (progress != nullptr && done > told &&
          (done % rowsPerReport == 0 || done == cinfo.output_height)) {
        const auto at = static_cast<std::size_t>(cinfo.src->next_input_byte - file.data());
        TellPassed(progress, file.subspan(passedTo, at - passedTo));
        passedTo = at;
        progress->rows(static_cast<std::int32_t>(done));
      }
    }
    jpeg_finish_decompress(&cinfo);
  };
  if (!Guarded(handler, read)) return fail();
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) {
    CmykToRgbInPlace(raster.pixels.data(), raster.width, raster.height, inverted,
                     out.metadata.iccProfile);
    raster.layout = PixelLayout::RGB;
    raster.pixels.resize(static_cast<std::size_t>(raster.stride() * raster.height));
    out.metadata.iccProfile.clear();  // the pixels are sRGB now
  }
  return true;
}

// Where the encoder writes: a vector of ours. libjpeg's memory destination
// keeps the buffer it has grown to itself until the image is finished, so a
// compression stopped midway (an error, an abandoned feed) would free the
// wrong one.
// With a sink, each full buffer is put into it and the buffer used again.
struct VectorDestination {
  jpeg_destination_mgr manager;  // first: libjpeg's pointer to it is ours
  std::vector<std::uint8_t>* bytes;
  ByteSink* sink = nullptr;
  bool sinkFailed = false;
};

void StartBytes(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->bytes->resize(std::size_t{1} << 16);
  d->manager.next_output_byte = d->bytes->data();
  d->manager.free_in_buffer = d->bytes->size();
}

boolean MoreBytes(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  if (d->sink != nullptr) {
    d->sinkFailed = !d->sink->Append(*d->bytes);
    if (d->sinkFailed) ERREXIT(cinfo, JERR_FILE_WRITE);
    d->manager.next_output_byte = d->bytes->data();
    d->manager.free_in_buffer = d->bytes->size();
    return TRUE;
  }
  const std::size_t used = d->bytes->size();
  bool grown = true;
  try {
    d->bytes->resize(2 * used);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  d->manager.next_output_byte = d->bytes->data() + used;
  d->manager.free_in_buffer = d->bytes->size() - used;
  return TRUE;
}

void EndBytes(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<VectorDestination*>(cinfo->dest);
  d->bytes->resize(d->bytes->size() - d->manager.free_in_buffer);
}

namespace {

// The picture's parameters, the same for the object writing the headers and
// for every band's.
void SetParameters(jpeg_compress_struct& cinfo, const Raster& raster, const Rows& rows,
                   const EncodeOptions& options) {
  cinfo.image_width = static_cast<JDIMENSION>(raster.width);
  cinfo.image_height = static_cast<JDIMENSION>(raster.height);
  cinfo.input_components = rows.components;
  cinfo.in_color_space = rows.space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.jpegQuality, TRUE);
  if (cinfo.num_components != 3) return;
  JpegSampling sampling = options.jpegSampling;
  if (sampling == JpegSampling::Auto)
    sampling = options.jpegQuality >= 90 ? JpegSampling::Full444 : JpegSampling::Quarter420;
  // Luma's factors; chroma stays at one block an MCU.
  cinfo.comp_info[0].h_samp_factor = sampling == JpegSampling::Full444 ? 1 : 2;
  cinfo.comp_info[0].v_samp_factor = sampling == JpegSampling::Quarter420 ? 2 : 1;
}

// The bands of the picture cinfo is set up for.
JpegBandPlan PlanOf(const jpeg_compress_struct& cinfo) {
  int width = DCTSIZE, height = DCTSIZE;
  // One component is coded block by block, whatever its sampling.
  for (int c = 0; c < cinfo.num_components && cinfo.num_components > 1; ++c) {
    width = std::max(width, DCTSIZE * cinfo.comp_info[c].h_samp_factor);
    height = std::max(height, DCTSIZE * cinfo.comp_info[c].v_samp_factor);
  }
  return PlanJpegBands(static_cast<std::int32_t>(cinfo.image_width),
                       static_cast<std::int32_t>(cinfo.image_height), width, height);
}

// A thread's libjpeg object for its bands, set up at its first band, and
// room for the rows it converts.
struct BandWorker {
  jpeg_compress_struct cinfo = {};
  ErrorHandler handler;
  bool ready = false;
  std::vector<std::uint8_t> converted;
  BandWorker() = default;
  BandWorker(const BandWorker&) = delete;
  BandWorker& operator=(const BandWorker&) = delete;
  ~BandWorker() { jpeg_destroy_compress(&cinfo); }  // also when never created
};

// Rows handed to libjpeg at a time.
constexpr std::int32_t kRowsAtOnce = 16;

}  // namespace

std::int32_t JpegBandRows(const ImageFile& image, const EncodeOptions& options) {
  jpeg_compress_struct cinfo = {};
  ErrorHandler handler;
  InstallHandler(handler);
  cinfo.err = &handler.manager;
  JpegBandPlan plan;
  auto setUp = [&] {
    jpeg_create_compress(&cinfo);
    SetParameters(cinfo, image.raster, RowsToEncode(image, options), options);
    plan = PlanOf(cinfo);
  };
  Guarded(handler, setUp);
  jpeg_destroy_compress(&cinfo);
  return plan.rows;
}

// The picture in bands (jpeg_bands.h): each band's rows, once the feed has
// them, through libjpeg to symbols on whichever thread is free, then the
// headers from one more libjpeg object, given the tables made from every
// band's counts, then the bands coded with them, on the threads again.
bool EncodeJpeg(const ImageFile& image, const EncodeOptions& options,
                std::vector<std::uint8_t>& out, std::string& error) {
  const Raster& raster = image.raster;
  const Rows rows = RowsToEncode(image, options);
  const std::vector<std::uint8_t> profile =
      ProfileForPixels(image.metadata.iccProfile, rows.space == JCS_GRAYSCALE);
  const std::uint8_t* icc = profile.data();
  const auto iccLength = static_cast<unsigned int>(profile.size());
  const std::vector<Segment> segments = MetadataSegments(image.metadata);
  RowFeed* feed = options.rows;
  const std::string failed = "cannot encode JPEG: ";
  const std::string notRead = failed + "the image was not read to its end";

  jpeg_compress_struct cinfo = {};
  ErrorHandler handler;
  InstallHandler(handler);
  cinfo.err = &handler.manager;
  std::vector<std::uint8_t> bytes;
  VectorDestination destination{{}, &bytes};
  // Progressive scans come out through libjpeg's buffer; bands are put as
  // they are joined.
  if (options.progressive) destination.sink = options.sink;
  destination.manager.init_destination = StartBytes;
  destination.manager.empty_output_buffer = MoreBytes;
  destination.manager.term_destination = EndBytes;
  auto setUp = [&] {
    jpeg_create_compress(&cinfo);
    cinfo.dest = &destination.manager;
    SetParameters(cinfo, raster, rows, options);
    SetDensity(image.metadata, cinfo);
  };
  auto fail = [&](const std::string& why) {
    jpeg_destroy_compress(&cinfo);
    if (feed != nullptr) feed->Abandon();
    error = why;
    return false;
  };
  if (!Guarded(handler, setUp)) return fail(failed + handler.message);
  // Progressive scans need every block of the picture before the first is
  // written: one libjpeg pass, which holds them all, taking rows as they come.
  if (options.progressive) {
    std::vector<std::uint8_t> converted(
        rows.converted ? static_cast<std::size_t>(raster.width) * rows.components : 0);
    bool fed = true;
    auto whole = [&] {
      jpeg_simple_progression(&cinfo);
      cinfo.optimize_coding = TRUE;
      jpeg_start_compress(&cinfo, TRUE);
      for (const Segment& s : segments)
        jpeg_write_marker(&cinfo, s.marker, s.data.data(),
                          static_cast<unsigned int>(s.data.size()));
      if (iccLength > 0) jpeg_write_icc_profile(&cinfo, icc, iccLength);
      for (std::int32_t y = 0; y < raster.height; ++y) {
        if (feed != nullptr && !(fed = feed->WaitFor(y + 1))) return;
        JSAMPROW row = const_cast<JSAMPROW>(
            RowToEncode(image, options, rows, y, rows.converted ? converted.data() : nullptr));
        jpeg_write_scanlines(&cinfo, &row, 1);
        if (feed != nullptr) feed->Release(y + 1);
      }
      jpeg_finish_compress(&cinfo);
    };
    if (!Guarded(handler, whole))
      return fail(destination.sinkFailed ? options.sink->problem() : failed + handler.message);
    if (!fed) return fail(notRead);
    jpeg_destroy_compress(&cinfo);
    out = std::move(bytes);
    return true;
  }
  const JpegBandPlan plan = PlanOf(cinfo);
  if (raster.rowsHeld != 0 && raster.rowsHeld < plan.rows)
    return fail(failed + "fewer rows held than a band of " + std::to_string(plan.rows));

  // Pass 1: the bands' symbols. The rows above the first band not yet done
  // are released as bands finish.
  const auto count = static_cast<std::size_t>(plan.count);
  std::vector<JpegBandSymbols> symbols(count);
  // Where a band failed, its worker's message, which it keeps: a worker
  // takes no band after one fails.
  std::vector<const char*> failures(count, nullptr);
  std::vector<BandWorker> workers(
      static_cast<std::size_t>(std::clamp(options.threads, 1, std::max(plan.count, 1))));
  for (BandWorker& w : workers) {
    InstallHandler(w.handler);
    w.cinfo.err = &w.handler.manager;
    if (rows.converted)
      w.converted.resize(static_cast<std::size_t>(raster.width) * rows.components * kRowsAtOnce);
  }
  std::vector<char> done(count, 0);
  std::size_t released = 0;
  std::mutex releasing;
  auto symbolise = [&](std::int32_t band, int worker) {
    const std::int32_t first = band * plan.rows;
    const std::int32_t end = std::min(raster.height, first + plan.rows);
    if (feed != nullptr && !feed->WaitFor(end)) return false;
    BandWorker& w = workers[static_cast<std::size_t>(worker)];
    JpegBandSymbols& s = symbols[static_cast<std::size_t>(band)];
    auto steps = [&] {
      if (!w.ready) {
        w.ready = true;
        jpeg_create_compress(&w.cinfo);
        DiscardJpegOutput(w.cinfo);
        SetParameters(w.cinfo, raster, rows, options);
        w.cinfo.write_JFIF_header = FALSE;
      }
      w.cinfo.image_height = static_cast<JDIMENSION>(end - first);
      jpeg_start_compress(&w.cinfo, TRUE);
      RecordJpegSymbols(w.cinfo, s);
      JSAMPROW at[kRowsAtOnce];
      const std::size_t rowBytes = static_cast<std::size_t>(raster.width) * rows.components;
      for (std::int32_t y = first; y < end;) {
        const std::int32_t n = std::min(kRowsAtOnce, end - y);
        for (std::int32_t i = 0; i < n; ++i) {
          std::uint8_t* into = rows.converted ? w.converted.data() + rowBytes * i : nullptr;
          at[i] = const_cast<JSAMPROW>(RowToEncode(image, options, rows, y + i, into));
        }
        jpeg_write_scanlines(&w.cinfo, at, static_cast<JDIMENSION>(n));
        y += n;
      }
      jpeg_finish_compress(&w.cinfo);
    };
    if (!Guarded(w.handler, steps)) {
      failures[static_cast<std::size_t>(band)] = w.handler.message;
      if (feed != nullptr) feed->Abandon();  // no more rows will be read
      return false;
    }
    if (feed != nullptr) {
      const std::scoped_lock lock(releasing);
      done[static_cast<std::size_t>(band)] = 1;
      while (released < count && done[released] != 0) ++released;
      feed->Release(std::min<std::int64_t>(raster.height, std::int64_t{plan.rows} * released));
    }
    return true;
  };
  bool ok = ForEachJpegBand(plan.count, options.threads, symbolise, options.executor);
  if (!ok) {
    // The first band that failed tells why; with none, the feed ran dry.
    const auto why =
        std::find_if(failures.begin(), failures.end(), [](const char* f) { return f != nullptr; });
    return fail(why != failures.end() ? failed + *why : notRead);
  }
  workers.clear();

  // The tables from every band's counts, and the headers with them.
  JpegCounts counts;
  for (const JpegBandSymbols& s : symbols) counts.Add(s.counts);
  std::array<JHUFF_TBL, NUM_HUFF_TBLS> dcTables{}, acTables{};
  std::array<const JHUFF_TBL*, NUM_HUFF_TBLS> dc{}, ac{};
  for (std::size_t t = 0; t < NUM_HUFF_TBLS; ++t) {
    OptimalHuffmanTable(counts.dc[t], dcTables[t]);
    OptimalHuffmanTable(counts.ac[t], acTables[t]);
    dc[t] = &dcTables[t];
    ac[t] = &acTables[t];
  }
  JpegMcuTables mcu;
  auto header = [&] {
    for (std::size_t t = 0; t < NUM_HUFF_TBLS; ++t) {
      JHUFF_TBL** slots[2] = {&cinfo.dc_huff_tbl_ptrs[t], &cinfo.ac_huff_tbl_ptrs[t]};
      const JHUFF_TBL* made[2] = {&dcTables[t], &acTables[t]};
      for (int i = 0; i < 2; ++i) {
        if (std::all_of(made[i]->bits, made[i]->bits + 17, [](UINT8 b) { return b == 0; }))
          continue;  // a slot no block uses
        if (*slots[i] == nullptr)
          *slots[i] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&cinfo));
        **slots[i] = *made[i];
      }
    }
    cinfo.restart_interval = plan.restartInterval;
    jpeg_start_compress(&cinfo, TRUE);
    for (const Segment& s : segments)
      jpeg_write_marker(&cinfo, s.marker, s.data.data(), static_cast<unsigned int>(s.data.size()));
    if (iccLength > 0) jpeg_write_icc_profile(&cinfo, icc, iccLength);
    // The first call writes the frame and scan headers; no rows follow.
    JSAMPROW none[1] = {nullptr};
    jpeg_write_scanlines(&cinfo, none, 0);
    mcu = McuTablesOf(cinfo);
  };
  if (!Guarded(handler, header)) return fail(failed + handler.message);
  const std::size_t headerBytes = bytes.size() - destination.manager.free_in_buffer;
  jpeg_destroy_compress(&cinfo);

  // Pass 2: each band coded with the tables, then all joined.
  std::vector<std::vector<std::uint8_t>> coded(count);
  ok = ForEachJpegBand(
      plan.count, options.threads,
      [&](std::int32_t band, int) {
        const auto b = static_cast<std::size_t>(band);
        try {
          AppendJpegBand(symbols[b], mcu, dc, ac, band + 1 < plan.count ? band % 8 : -1, coded[b]);
        } catch (const std::bad_alloc&) {
          return false;
        }
        symbols[b] = {};
        return true;
      },
      options.executor);
  if (!ok) return fail(failed + "not enough memory");
  std::size_t total = headerBytes + 2;
  for (const auto& c : coded) total += c.size();
  bytes.resize(headerBytes);
  if (options.sink == nullptr) bytes.reserve(total);
  for (auto& c : coded) {
    if (!PutBytes(options.sink, bytes, error) || !PutBytes(options.sink, c, error)) return false;
    bytes.insert(bytes.end(), c.begin(), c.end());
    c = {};
  }
  bytes.push_back(0xFF);
  bytes.push_back(JPEG_EOI);
  out = std::move(bytes);
  return true;
}

namespace {
constexpr std::string_view kJpegExtensions[] = {"jpg", "jpeg", "jpe", "jfif"};
}  // namespace

extern const Codec kJpegCodec = {
    .format = FileFormat::Jpeg,
    .name = "jpeg",
    .label = "JPEG",
    .extensions = kJpegExtensions,
    .sniff =
        [](std::span<const std::uint8_t> head) {
          return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
        },
    // The frame header's size, past the segments before it.
    .headerPixels = [](std::span<const std::uint8_t> head) -> std::uint64_t {
      for (std::size_t at = 2; at + 9 <= head.size();) {
        if (head[at] != 0xFF) return 0;
        const std::uint8_t marker = head[at + 1];
        if (marker == 0xFF) {
          ++at;
          continue;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) return std::uint64_t{LoadBe16(&head[at + 5])} * LoadBe16(&head[at + 7]);
        at += 2 + LoadBe16(&head[at + 2]);
      }
      return 0;
    },
    .decode =
        [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
           std::string& error, DecodeProgress* progress,
           int threads) { return DecodeJpeg(file, maxPixels, out, error, progress, threads); },
    .encode = EncodeJpeg,
    .streamsRows = true,
    .alpha = false,
    .grey = true,
    // Comments, and PNG "Comment" text, but no other text.
    .holds = {.icc = true,
              .exif = true,
              .xmp = true,
              .resolution = true,
              .text = false,
              .comments = true,
              .exifBytes = kJpegExifBytes},
    .maxSide = JPEG_MAX_DIMENSION,
    // The band each thread reads, and the next waited for; progressive
    // scans take each row as it is given.
    .rowsInFlight =
        [](const ImageFile& image, const EncodeOptions& options) {
          if (options.progressive) return 1;
          return static_cast<std::int32_t>(std::min<std::int64_t>(
              (std::int64_t{std::max(options.threads, 1)} + 1) * JpegBandRows(image, options),
              image.raster.height));
        },
    .framesHeld = nullptr,
    .frames = false,
    .pages = false,
    .sixteenBits = false,
    // Decoded whole or in bands, the file is passed front to back; only a
    // progressive one is held to the end.
    .passesInput = true,
};

}  // namespace monocolor
