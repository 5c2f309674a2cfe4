#include "recolour.h"

#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/row_feed.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "input_path.h"

namespace monocolor {
namespace {

constexpr bool IsGrey(COLORREF c) { return RedOf(c) == GreenOf(c) && GreenOf(c) == BlueOf(c); }

std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

ImageView ViewOf(Raster& r, std::int32_t first, std::int32_t end) {
  return {r.row(first), r.width, end - first, r.stride(), r.layout};
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : between) + part;
  return joined;
}

}  // namespace

Report Recolour(const Job& job, const Settings& settings, int threads, Progress& progress) {
  const auto start = std::chrono::steady_clock::now();
  Report report;
  const bool toStandardOutput = job.output == "-";
  std::string problem;
  auto fail = [&](const std::string& file) {
    report.outcome = Outcome::Failed;
    report.lines = file + ": " + problem;
    return report;
  };
  struct stat existing;
  if (!toStandardOutput && !settings.replace && ::lstat(job.output.c_str(), &existing) == 0) {
    report.outcome = Outcome::LeftAlone;
    if (settings.verbosity != Verbosity::Quiet)
      report.lines = job.output + ": exists, left as it is (--no-clobber)";
    return report;
  }

  InputBytes bytes;
  ImageFile image;
  if (!ReadInput(job.input, InputByteLimit(settings.maxPixels), bytes, problem))
    return fail(DisplayName(job.input));
  report.bytesIn = bytes.size();
  // Refused before the work: an output that may not be written.
  if (!toStandardOutput && !MayWriteOutput(job.output, settings.replace, problem))
    return fail(job.output);

  // What comes out: grey for two greys; the format asked for, else the
  // extension's, else the input's.
  auto output = [&] {
    image.grey = IsGrey(settings.bright) && IsGrey(settings.dark);
    if (settings.format) return *settings.format;
    if (!toStandardOutput && !settings.inPlace)
      return FormatOfPath(job.output).value_or(image.format);
    return image.format;
  };
  // The pixels are turned upright whenever the orientation cannot reach the
  // output to have viewers turn them.
  auto mustTurn = [&](FileFormat format) {
    return ExifOrientation(image.metadata.exif) != 1 &&
           (settings.autoOrient || settings.strip || !InfoOf(format).holds.exif);
  };
  const TwoToneOptions filter{settings.precision, settings.kernel, 1};
  auto recolour = [&](std::int32_t first, std::int32_t end, int threadsToUse) {
    TwoToneOptions options = filter;
    options.threads = threadsToUse;
    return MonoColorImage(ViewOf(image.raster, first, end), settings.bright, settings.dark,
                          options);
  };
  // The metadata as the output gets it: a thumbnail recoloured (and turned
  // by turned, the orientation the pixels were turned by) and the pixel
  // dimensions true to the pixels, or stripped.
  bool finished = false;
  auto finishMetadata = [&](FileFormat format, int turned) {
    if (finished) return;
    finished = true;
    if (settings.strip) return StripMetadata(image.metadata);
    std::vector<std::uint8_t>& exif = image.metadata.exif;
    if (exif.empty() || !InfoOf(format).holds.exif) return;
    RedoExifThumbnail(exif, turned, [&](Raster& thumbnail) {
      return MonoColorImage(ViewOf(thumbnail, 0, thumbnail.height), settings.bright, settings.dark,
                            filter);
    });
    SetExifPixelDimensions(exif, image.raster.width, image.raster.height);
  };
  FileFormat format = image.format;
  EncodeOptions encode = settings.encode;
  encode.threads = threads;  // the PNG encoder's bands
  std::vector<std::uint8_t> encoded;

  // With threads to spare, a PNG or JPEG output is written while the input
  // is still read: the decoder's thread recolours each group of rows as it
  // comes and hands it on. Not when the pixels must be turned first.
  RowFeed feed;
  std::thread encoder;
  std::vector<std::uint8_t> imageData;
  bool encodedWell = false;
  std::string encodeProblem;
  auto finishEncoder = [&](bool abandon) {
    if (!encoder.joinable()) return;
    if (abandon) feed.Abandon();
    encoder.join();
  };
  struct Joiner {
    decltype(finishEncoder)& finish;
    ~Joiner() { finish(true); }
  } joiner{finishEncoder};
  std::int32_t recoloured = 0;
  DecodeProgress decoding;
  decoding.rows = [&](std::int32_t rows) {
    if (rows == 0) {
      format = output();
      if (threads < 2 || mustTurn(format) ||
          (format != FileFormat::Png && format != FileFormat::Jpeg))
        return;
      // A JPEG's metadata all comes before its pixels, and its encoder
      // writes it first; a PNG's is complete only at its end.
      if (format == FileFormat::Jpeg) finishMetadata(format, 1);
      EncodeOptions fed = encode;
      fed.rows = &feed;
      encoder = std::thread([&, fed] {
        try {
          encodedWell = format == FileFormat::Png
                            ? EncodePngImageData(image, fed, imageData, encodeProblem)
                            : EncodeImageFile(image, format, fed, encoded, encodeProblem);
        } catch (const std::bad_alloc&) {
          encodeProblem = "not enough memory for this image";
        }
      });
      return;
    }
    if (!encoder.joinable()) return;
    recolour(recoloured, rows, 1);
    feed.Publish(recoloured = rows);
  };

  progress.Reached(Step::Decoding);
  if (!DecodeImageFile(bytes.span(), settings.maxPixels, image, problem, &decoding))
    return fail(DisplayName(job.input));
  bytes.clear();
  const bool pipelined = encoder.joinable();
  finishEncoder(false);
  Raster& r = image.raster;
  // All the metadata, when some came after the pixels.
  if (decoding.metadataAfterPixels) image.metadata = decoding.after;
  format = output();
  const int orientation = ExifOrientation(image.metadata.exif);
  const bool turn = mustTurn(format);
  if (!pipelined || turn || (decoding.metadataAfterPixels && format != FileFormat::Png)) {
    // Written from the whole image (again, if the early output lacked what
    // came late).
    if (turn) AutoOrient(image);
    finishMetadata(format, turn ? orientation : 1);
    progress.Reached(Step::Recolouring);
    if (!pipelined && !recolour(0, r.height, threads)) {
      problem = "image has no pixels";
      return fail(DisplayName(job.input));
    }
    progress.Reached(Step::Encoding);
    encodedWell = EncodeImageFile(image, format, encode, encoded, problem);
  } else if (!encodedWell) {
    problem = encodeProblem;
  } else if (format == FileFormat::Png) {
    finishMetadata(format, 1);
    encodedWell = EncodePng(image, encode, encoded, problem, &imageData);
  }
  if (!encodedWell) return fail(OutputName(job.output));

  progress.Reached(Step::Writing);
  if (!toStandardOutput && settings.makeParents) {
    std::error_code ignored;  // a failure to make them is the write's to tell
    std::filesystem::create_directories(std::filesystem::path(job.output).parent_path(), ignored);
  }
  const bool written = toStandardOutput
                           ? WriteStandardOutput(encoded, problem)
                           : WriteFileAtomically(job.output, encoded, settings.replace, problem);
  if (!written && toStandardOutput && errno == EPIPE) {
    report.outcome = Outcome::BrokenPipe;
    return report;
  }
  if (!written) return fail(OutputName(job.output));
  report.outcome = Outcome::Written;
  report.bytesOut = encoded.size();

  std::vector<std::string> lines;
  if (settings.verbosity != Verbosity::Quiet) {
    std::vector<std::string> warnings = image.warnings;
    const std::vector<std::string> leftOut = LeftOutOf(image.metadata, format);
    if (!leftOut.empty())
      warnings.push_back("the " + std::string(InfoOf(format).label) + " output leaves out " +
                         Joined(leftOut, ", "));
    if (!warnings.empty())
      lines.push_back(DisplayName(job.input) + ": warning: " + Joined(warnings, "; "));
  }
  if (settings.verbosity == Verbosity::Verbose) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    char figures[128];
    std::snprintf(figures, sizeof figures, ": %d x %d pixels, %zu bytes, %.2f s", r.width, r.height,
                  encoded.size(), took.count());
    lines.push_back(DisplayName(job.input) + " -> " + OutputName(job.output) + figures);
  }
  report.lines = Joined(lines, "\n");
  return report;
}

}  // namespace monocolor
