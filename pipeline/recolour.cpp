#include <monocolor/imageio/colour_space.h>
#include <monocolor/imageio/jpeg_quality.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/imageio/png.h>
#include <monocolor/imageio/row_feed.h>
#include <monocolor/pipeline/kept_buffers.h>
#include <monocolor/pipeline/recolour.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/user_values.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "input_path.h"

namespace monocolor {
namespace {

std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

// The fewest bytes of rows streamed at once: each group is told, recoloured,
// handed to the encoder and made room for in one go, so that a picture of
// narrow rows waits no more often than one of wide rows.
constexpr std::int64_t kStreamGroupBytes = 256 << 10;

// Recolours rows [first, end) of r, which a ring holds contiguous, at its
// depth, the dither going by the picture's rows. A map that equalizes is
// planned never to stream: its rows are the whole picture, whose luminances
// the filter counts first.
bool ToneMapRows(Raster& r, std::int32_t first, std::int32_t end, const ToneMap& map,
                 const TwoToneOptions& options) {
  return ToneMapImageOfDepth({r.row(first), r.width, end - first, r.stride(), r.layout}, r.depth,
                             map, options, {}, first);
}

// A map with alpha gives the picture alpha: a layout without it gains it,
// opaque, before the map.
void GiveAlpha(Raster& r, const ToneMap& map) {
  if (!HasToneAlpha(map) || HasAlpha(r.layout)) return;
  const std::size_t pixels = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
  const int sample = r.depth / 8;
  std::vector<std::uint8_t> wide(pixels * 4 * sample);
  for (std::size_t i = 0; i < pixels; ++i) {
    std::memcpy(wide.data() + i * 4 * sample, r.pixels.data() + i * 3 * sample, 3 * sample);
    std::memset(wide.data() + (i * 4 + 3) * sample, 0xFF, sample);
  }
  r.pixels = std::move(wide);
  r.layout = r.layout == PixelLayout::BGR ? PixelLayout::BGRA : PixelLayout::RGBA;
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : between) + part;
  return joined;
}

// The encoder's thread while the rows stream to it, joined however the work
// ends: abandoned, it stops waiting for rows that will not come.
class StreamingEncoder {
 public:
  StreamingEncoder() = default;
  StreamingEncoder(const StreamingEncoder&) = delete;
  StreamingEncoder& operator=(const StreamingEncoder&) = delete;
  ~StreamingEncoder() { Abandon(); }

  // The whole file, its bytes into options.sink where given as they are
  // made. image must stay as it is but for rows not yet published.
  void Start(const ImageFile& image, FileFormat format, EncodeOptions options) {
    options.rows = &feed_;
    thread_ = std::thread([this, &image, format, options] {
      try {
        ok_ = EncodeImageFile(image, format, options, bytes_, problem_);
      } catch (const std::bad_alloc&) {
        problem_ = "not enough memory for this image";
        noMemory_ = true;
      }
      // Whatever the outcome, it reads no more rows.
      feed_.Release(std::numeric_limits<std::int32_t>::max());
    });
  }
  bool running() const { return thread_.joinable(); }
  void Publish(std::int32_t rows) { feed_.Publish(rows); }
  // Waits until the encoder has released rows [0, rows), or has stopped;
  // when it has not, for more, so that it waits once a group.
  void WaitForRoom(std::int32_t rows, std::int32_t more) {
    const std::int32_t released = feed_.released();
    if (released >= 0 && released < rows) feed_.WaitForRelease(rows + more);
  }
  std::int32_t released() const { return feed_.released(); }
  std::int64_t waits() const { return feed_.waits(); }
  void Abandon() {
    if (!thread_.joinable()) return;
    feed_.Abandon();
    thread_.join();
  }
  // Waits for the encoder: its bytes (those not put into its sink), or
  // false with its problem.
  bool Finish(std::vector<std::uint8_t>& bytes, std::string& problem) {
    if (thread_.joinable()) thread_.join();
    if (!ok_) problem = problem_;
    bytes = std::move(bytes_);
    return ok_;
  }
  bool noMemory() const { return noMemory_; }

 private:
  RowFeed feed_;
  std::thread thread_;
  std::vector<std::uint8_t> bytes_;
  bool ok_ = false;
  std::string problem_;
  bool noMemory_ = false;
};

// The metadata as the output gets it, the pixels turned with it when the
// plan says so: stripped, or with the EXIF thumbnail made again as the
// picture is and the pixel dimensions true to the pixels written.
void PrepareOutput(ImageFile& image, const Plan& plan, const Settings& settings) {
  if (plan.turned) AutoOrient(image);
  const MetadataHeld& holds = CodecOf(plan.output).holds;
  std::vector<std::uint8_t>& exif = image.metadata.exif;
  if (settings.strip) {
    StripMetadata(image.metadata);
  } else {
    SetPixelDimensions(image.metadata, image.raster.width, image.raster.height);
    if (!exif.empty() && holds.exif) {
      const TwoToneOptions filter{settings.precision, settings.kernel, 1};
      RedoExifThumbnail(exif, plan.turned ? plan.orientation : 1, [&](Raster& thumbnail) {
        return ToneMapRows(thumbnail, 0, thumbnail.height, plan.map, filter);
      });
    }
  }
  // The mark of what was done, --strip or not: it is no private data, and it
  // is what keeps -i from recolouring a picture twice.
  if (holds.xmp) SetXmpMark(image.metadata.xmp, MarkOf(TypedMap(settings)));
  if (holds.exif) SetExifSoftware(exif, MarkSoftware());
}

// One warning line for what of the input the output does not hold; more
// says what besides its metadata ("only the first of 3 pages is written").
std::string Warnings(const Job& job, const ImageFile& image, const Settings& settings,
                     FileFormat output, const std::vector<std::string>& more) {
  std::vector<std::string> warnings = image.warnings;
  // Asked for, not lost.
  if (settings.depth == 8) std::erase(warnings, kSixteenBitsNarrowed);
  warnings.insert(warnings.end(), more.begin(), more.end());
  const std::vector<std::string> leftOut = LeftOutOf(image.metadata, output);
  if (!leftOut.empty())
    warnings.push_back("the " + std::string(CodecOf(output).label) + " output leaves out " +
                       Joined(leftOut, ", "));
  return warnings.empty() ? "" : DisplayName(job.input) + ": warning: " + Joined(warnings, "; ");
}

// Where frame number (from 1) of count goes: out.jpg's third of 12 is
// out-003.jpg.
std::string NumberedPath(const std::string& path, std::size_t number, std::size_t count) {
  const std::filesystem::path p(path);
  std::string digits = std::to_string(number);
  const std::size_t width = std::max<std::size_t>(3, std::to_string(count).size());
  digits.insert(0, width - digits.size(), '0');
  return (p.parent_path() / (p.stem().string() + "-" + digits + p.extension().string())).string();
}

// Output a codec's encoder refused, in its words.
bool Unheld(Failure& failure, const std::string& problem) {
  failure = {FailureKind::CannotHold, {}, problem};
  return false;
}

// An animation's frames after the first, each its own file beside the first
// (already written), their bytes added to bytesOut; false with the failure
// and the file it is of.
bool WriteLaterFrames(const Job& job, const ImageFile& image, const Plan& plan,
                      const Settings& settings, const EncodeOptions& encode,
                      std::uint64_t& bytesOut, Failure& failure, std::string& failed) {
  const std::vector<Raster>& frames = image.animation.frames;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ImageFile one;
    one.raster = frames[i];
    one.metadata = image.metadata;
    one.format = image.format;
    one.grey = image.grey;
    std::vector<std::uint8_t> encoded;
    failed = NumberedPath(job.output, i + 2, image.animation.count());
    if (std::string problem; !EncodeImageFile(one, plan.output, encode, encoded, problem))
      return Unheld(failure, problem);
    if (!WriteFileAtomically(job, failed, encoded, settings.replace, failure)) return false;
    bytesOut += encoded.size();
  }
  return true;
}

// A file's pages after the first, each its own file beside the first (already
// written) with its own palette, their bytes added to bytesOut; false with
// the failure and the file it is of.
bool WriteLaterPages(const Job& job, const ImageFile& image, const Plan& plan,
                     const Settings& settings, EncodeOptions encode, std::uint64_t& bytesOut,
                     Failure& failure, std::string& failed) {
  for (std::size_t i = 0; i < image.pages.size(); ++i) {
    encode.palette = encode.pagePalettes[i];
    std::vector<std::uint8_t> encoded;
    failed = NumberedPath(job.output, i + 2, image.pages.size() + 1);
    if (std::string problem;
        !EncodeImageFile(image.pages[i], plan.output, encode, encoded, problem))
      return Unheld(failure, problem);
    if (!WriteFileAtomically(job, failed, encoded, settings.replace, failure)) return false;
    bytesOut += encoded.size();
  }
  return true;
}

}  // namespace

std::string FailureText(const Failure& failure, OptionNaming naming) {
  const std::string maxPixels = OptionName(kOptions[OptionIndex("--max-pixels")], naming);
  std::string words = failure.reason;
  switch (failure.kind) {
    case FailureKind::System:
      words = (words.empty() ? "" : words + ": ") + std::strerror(failure.errorNumber);
      break;
    case FailureKind::PixelLimit:
      words = failure.bytes != 0 ? "more than " + std::to_string(failure.bytes) +
                                       " bytes: no image within " + maxPixels + " is that large"
                                 : words + " by " + maxPixels;
      break;
    case FailureKind::Exists:
      // Python's replace=False is no option of the table.
      words = std::string("exists, left as it is (") +
              (naming == OptionNaming::Command ? "--no-clobber" : "replace=False") + ")";
      break;
    default:
      break;
  }
  return failure.file + ": " + words;
}

int AutoQuality(FileFormat output, std::optional<int> inputJpeg, int otherwise) {
  // WebP at 90: at libwebp's default of 75 the 4:2:0 colour and the block
  // edges show on a photograph's fine detail. JPEG XL at 90, distance 1.0:
  // what libjxl defines as visually lossless, cjxl's default. HEIF at 60:
  // libheif gives x265 a CRF of (100 - quality) / 2, and CRF 20 is what
  // x265's users take as visually lossless. AVIF at 70: libheif gives libaom
  // a cq-level of (100 - quality) * 63 / 100, 19, the same for AV1.
  constexpr std::pair<FileFormat, int> kVisuallyLossless[] = {{FileFormat::Webp, 90},
                                                              {FileFormat::Jxl, 90},
                                                              {FileFormat::Heif, 60},
                                                              {FileFormat::Avif, 70}};
  for (const auto& [format, quality] : kVisuallyLossless)
    if (format == output) return quality;
  return inputJpeg.value_or(otherwise);
}

ToneMap TypedMap(const Settings& settings) {
  return settings.tone.value_or(TwoToneMap(settings.bright, settings.dark));
}

RecolourMark MarkOf(const ToneMap& map) {
  RecolourMark mark;
  for (int i = 0; i < map.count; ++i) {
    const ToneStop& s = map.stops[i];
    char colour[16];
    if (s.alpha == 255)
      std::snprintf(colour, sizeof colour, "#%06X", static_cast<unsigned>(HexOf(s.colour)));
    else
      std::snprintf(colour, sizeof colour, "#%06X%02X", static_cast<unsigned>(HexOf(s.colour)),
                    static_cast<unsigned>(s.alpha));
    mark.map += (i == 0 ? "" : ",") + PositionText(PositionOf(s)) + ":" + colour;
    if (s.hint != 0 && i + 1 < map.count) mark.map += "," + PositionText(s.hint);
  }
  mark.interpolate = ToneSpaceName(map.space);
  constexpr const char* kHueWords[] = {"", " longer hue", " increasing hue", " decreasing hue"};
  if (map.space == ToneSpace::Oklch) mark.interpolate += kHueWords[static_cast<int>(map.hue)];
  mark.blend = ToneBlendName(map.blend);
  mark.dither = map.dither;
  mark.equalize = map.equalize;
  // The fewest decimals that give the strength back.
  for (int decimals = 0; decimals <= 3; ++decimals) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.*f", decimals, map.strength * 100.0 / 255);
    mark.strength = percent;
    if (StrengthOfPercent(std::strtod(percent, nullptr)) == map.strength) break;
  }
  return mark;
}

FileFormat OutputFormat(FileFormat input, const Job& job, const Settings& settings) {
  const bool named = job.output != "-" && !settings.inPlace;
  return settings.format ? *settings.format
         : named         ? FormatOfPath(job.output).value_or(input)
                         : input;
}

Plan PlanFile(FileFormat input, const ImageMetadata& metadata, const Job& job,
              const Settings& settings, int threads, int depth) {
  Plan plan;
  plan.output = OutputFormat(input, job, settings);
  plan.depth = KeepsSixteenBits(plan.output, settings.encode) && settings.depth != 8
                   ? std::max(settings.depth, depth)
                   : 8;
  plan.map = TypedMap(settings);
  // A blend or alpha makes colours of the picture's own.
  const bool onlyTheMaps = plan.map.blend == ToneBlend::Normal && !HasToneAlpha(plan.map);
  plan.grey = plan.map.strength == 255 && onlyTheMaps;
  for (int i = 0; i < plan.map.count; ++i)
    plan.grey = plan.grey && IsGrey(plan.map.stops[i].colour);
  // Typed colours are sRGB's: in a picture of another space, the numbers that
  // display as them.
  if (!settings.rawColours) {
    Rgb colours[kMaxToneStops];
    for (int i = 0; i < plan.map.count; ++i) colours[i] = plan.map.stops[i].colour;
    SrgbColoursIntoProfile({colours, static_cast<std::size_t>(plan.map.count)},
                           metadata.iccProfile);
    for (int i = 0; i < plan.map.count; ++i) plan.map.stops[i].colour = colours[i];
  }
  plan.orientation = ExifOrientation(metadata.exif);
  // Turned whenever the orientation cannot reach the output to have viewers
  // turn the picture.
  plan.turned = plan.orientation != 1 &&
                (settings.autoOrient || settings.strip || !CodecOf(plan.output).holds.exif);
  // Scaled, the picture is held whole.
  // Equalized, the picture is counted whole before it is mapped; with the
  // map's alpha it may gain an alpha channel.
  plan.streamed = threads >= 2 && !plan.turned && !settings.fit && plan.depth == depth &&
                  !plan.map.equalize && !HasToneAlpha(plan.map) && CodecOf(plan.output).streamsRows;
  // Each luminance's colour: at most 256, the only colours at full strength.
  // Grey output is one byte a pixel already.
  const Codec& codec = CodecOf(plan.output);
  const bool palette = codec.palette != nullptr && codec.palette(settings.encode);
  if (palette && plan.map.strength == 255 && onlyTheMaps && !plan.map.dither && !plan.grey &&
      plan.depth == 8) {
    Rgb colours[256];
    ToneTable(plan.map, colours);
    for (const Rgb c : colours) {
      const std::array<std::uint8_t, 3> rgb = {c.r, c.g, c.b};
      if (std::find(plan.palette.begin(), plan.palette.end(), rgb) == plan.palette.end())
        plan.palette.push_back(rgb);
    }
  }
  return plan;
}

namespace {

// A picture's bytes held in memory, read from in and written into out in
// place of the job's files.
struct InMemory {
  std::span<const std::uint8_t> in;
  std::vector<std::uint8_t>* out;
};

Report RecolourJob(const Job& given, const Settings& settings, int threads, const Reached& reached,
                   Executor* executor, const InMemory* memory, KeptBuffers* kept) {
  const auto start = std::chrono::steady_clock::now();
  const Job job = memory != nullptr ? given : Placed(given);
  // One pool for every frame, page and band of the file: none starts its own.
  ThreadPool ownPool(executor != nullptr ? 1 : threads);
  Executor* const pool = executor != nullptr ? executor : &ownPool;
  Report report;
  const bool toStandardOutput = job.output == "-";
  Failure failure;
  std::string problem;  // the codecs' words
  auto fail = [&](const std::string& file) {
    failure.file = file;
    report.outcome = Outcome::Failed;
    report.lines = FailureText(failure, OptionNaming::Command);
    report.failure = std::move(failure);
    return report;
  };
  // A failure of kind the codecs tell of in their words.
  auto failAs = [&](FailureKind kind, const std::string& file) {
    failure = {kind, {}, problem};
    return fail(file);
  };
  struct stat existing;
  if (!toStandardOutput && !settings.replace && ::lstat(job.output.c_str(), &existing) == 0) {
    report.outcome = Outcome::LeftAlone;
    if (settings.verbosity != Verbosity::Quiet)
      report.lines = FailureText({FailureKind::Exists, job.output}, OptionNaming::Command);
    return report;
  }

  // A picture that may stream is allowed more pixels, and so its file more
  // bytes; a pipe is read up to what a picture held whole needs.
  const std::uint64_t mostPixels = std::max(settings.maxPixels, settings.maxStreamedPixels);
  InputBytes bytes(settings.inputWindowBytes);
  if (memory == nullptr && !ReadInput(job, InputByteLimit(settings.maxPixels),
                                      InputByteLimit(mostPixels), bytes, failure))
    return fail(DisplayName(job.input));
  // The input's bytes: read (in windows let go as they are passed), or held.
  auto data = [&] { return memory != nullptr ? memory->in : bytes.span(); };
  report.bytesIn = data().size();
  const std::string outputName = memory != nullptr ? "the output" : OutputName(job.output);
  // Refused before the work: an output that may not be written.
  if (!toStandardOutput && !MayWriteOutput(job.output, settings.replace, failure))
    return fail(job.output);

  // In place, a picture the command recoloured already is left alone, known
  // by its mark in the metadata read with its header: where the decoder
  // tells of that before the pixels, they are never decoded.
  const bool leaveMarked = settings.inPlace && !settings.again;
  bool marked = false;
  auto refuseMarked = [&](const ImageMetadata& metadata) -> std::string {
    marked = leaveMarked && XmpMark(metadata.xmp);
    return marked ? "recoloured already" : "";
  };
  auto leftMarked = [&] {
    report.outcome = Outcome::LeftAlone;
    if (settings.verbosity == Verbosity::Verbose)
      report.lines = DisplayName(job.input) +
                     ": recoloured already, left as it is (--again recolours it again)";
    return report;
  };

  ImageFile image;
  // The picture in memory an earlier file of the batch faulted in, of about
  // its size (4 bytes a pixel its header declares), handed on when done.
  struct GiveBack {
    KeptBuffers* kept;
    Raster& r;
    ~GiveBack() {
      if (kept != nullptr) kept->Give(std::move(r.pixels));
    }
  } giveBack{kept, image.raster};
  if (kept != nullptr)
    image.raster.pixels = kept->Take(
        std::min(HeaderPixels(data()), std::numeric_limits<std::uint64_t>::max() / 4) * 4);
  Plan plan;
  bool planned = false;
  EncodeOptions encode = settings.encode;
  encode.threads = threads;  // the encoders' bands
  encode.executor = pool;
  const TwoToneOptions filter{settings.precision, settings.kernel, threads, pool};
  auto recolour = [&](std::int32_t first, std::int32_t end, int threadsToUse) {
    return ToneMapRows(image.raster, first, end, plan.map,
                       {settings.precision, settings.kernel, threadsToUse, pool});
  };
  // Streamed, the decoder's thread recolours each group of rows as it comes
  // and hands it on to the encoder's.
  // Declared first so that the encoder's thread, which writes into it, is
  // joined before it goes.
  OutputFile file;
  StreamingEncoder encoder;
  std::int32_t recoloured = 0, published = 0, groupRows = 1;
  DecodeProgress decoding;
  const std::optional<FileFormat> input = DetectFormat(data());
  const std::optional<FileFormat> outputFormat =
      input ? std::optional(OutputFormat(*input, job, settings)) : std::nullopt;
  if (settings.autoQuality && outputFormat)
    encode.jpegQuality =
        AutoQuality(*outputFormat, input == FileFormat::Jpeg ? JpegQualityOf(data()) : std::nullopt,
                    settings.encode.jpegQuality);
  if (threads >= 2 && outputFormat && !settings.fit && CodecOf(*outputFormat).streamsRows)
    decoding.maxPixelsTold = mostPixels;
  if (outputFormat && settings.depth == 16 && !KeepsSixteenBits(*outputFormat, settings.encode)) {
    const Codec& codec = CodecOf(*outputFormat);
    problem = codec.sixteenBits
                  ? std::string(codec.eightBitsBy(settings.encode))
                  : std::string(codec.label) + " files hold 8 bits a channel: --depth 16 needs " +
                        FormatList("or", [](const Codec& c) { return c.sixteenBits; }) + " output";
    return failAs(FailureKind::CannotHold, outputName);
  }
  decoding.sixteenBits =
      outputFormat && settings.depth != 8 && KeepsSixteenBits(*outputFormat, settings.encode);
  if (memory == nullptr)
    decoding.passed = [&](std::span<const std::uint8_t> passed) { bytes.Passed(passed); };
  // The output as it is written: opened once its encoding starts, into its
  // temporary file as it is made (standard output takes the whole file at
  // the end), abandoned, leaving nothing, should the work fail.
  bool fileOpen = false;
  auto openOutput = [&](const std::string& path) {
    if (toStandardOutput) return true;
    // A batch's folders are made as its write reaches them.
    if (settings.makeParents && !given.to) {
      std::error_code ignored;  // a failure to make them is the write's to tell
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    }
    fileOpen = file.Open(job, path, settings.replace, failure);
    encode.sink = fileOpen ? file.sink() : nullptr;
    return fileOpen;
  };
  if (leaveMarked) decoding.metadataRead = refuseMarked;
  decoding.rows = [&](std::int32_t rows) {
    if (reached && rows > 0) reached(Step::Decoding, rows, image.raster.height);
    if (rows == 0) {
      // Planned with all the metadata, the late too (a PNG's behind its
      // pixels, known by now): rows held in a ring cannot be turned or
      // encoded again.
      const bool late = decoding.metadataAfterPixels;
      decoding.refusal = refuseMarked(late ? decoding.after : image.metadata);
      if (marked) return;
      plan = PlanFile(image.format, late ? decoding.after : image.metadata, job, settings, threads,
                      image.raster.depth);
      planned = true;
      image.grey = plan.grey;
      encode.palette = plan.palette;
      if (plan.streamed) {
        // The encoders write the metadata first: all of it.
        if (late) {
          image.metadata = std::move(decoding.after);
          decoding.metadataAfterPixels = false;
        }
        PrepareOutput(image, plan, settings);
        // Rows go in groups of bytes, told so by the decoder.
        const Raster& r = image.raster;
        groupRows = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            kStreamGroupBytes / std::max<std::int64_t>(r.stride(), 1), 1, std::max(r.height, 1)));
        decoding.rowsAtOnce = std::max(decoding.rowsAtOnce, groupRows);
        // Only the rows in flight are held, a ring of them: those the encoder
        // still reads, those the decoder writes before it tells again, and
        // a group more, made room for at once.
        const std::int64_t held = std::int64_t{CodecOf(plan.output).rowsInFlight(image, encode)} +
                                  decoding.rowsAtOnce + groupRows;
        if (held < image.raster.height) image.raster.rowsHeld = static_cast<std::int32_t>(held);
        // Written as it is encoded: an output that cannot be made refuses
        // the work before the pixels.
        if (!openOutput(job.output)) {
          decoding.refusal = "the output cannot be written";  // failure says why
          return;
        }
      }
      // Held whole: within the limit for whole pictures.
      if (image.raster.rowsHeld == 0)
        WithinPixelLimit(static_cast<std::uint64_t>(image.raster.width),
                         static_cast<std::uint64_t>(image.raster.height), settings.maxPixels,
                         decoding.refusal);
      return;
    }
    if (!plan.streamed) return;
    // Started once the rows are made.
    if (!encoder.running()) encoder.Start(image, plan.output, encode);
    // A ring's rows are contiguous up to its end.
    for (std::int32_t first = recoloured, end; first < rows; first = end) {
      const Raster& r = image.raster;
      end = r.rowsHeld == 0 ? rows : std::min(rows, first + r.rowsHeld - r.slot(first));
      recolour(first, end, 1);
    }
    recoloured = rows;
    // Room for the rows the decoder writes next: those a ring's turn before
    // them are released first, a group's worth more when it waits. The
    // encoder gets the rows a group at a time, and all before the wait.
    const Raster& r = image.raster;
    const std::int32_t room = rows + decoding.rowsAtOnce - r.rowsHeld;
    const bool waits = r.rowsHeld != 0 && room > 0 && encoder.released() < room;
    if (rows - published >= groupRows || rows == r.height || waits)
      encoder.Publish(published = rows);
    if (waits) encoder.WaitForRoom(room, groupRows);
  };

  if (reached) reached(Step::Decoding, 0, 0);
  const bool decoded =
      DecodeImageFile(data(), settings.maxPixels, image, problem, &decoding, threads);
  report.windowsLetGo = bytes.windowsLetGo();
  // What was decoded is not the file's, part old and part zeros.
  if (bytes.cut()) {
    problem = "was cut short by another program while it was read; not written";
    return failAs(FailureKind::CutShort, DisplayName(job.input));
  }
  if (!decoded) {
    if (marked) return leftMarked();
    if (plan.streamed && !toStandardOutput && !fileOpen) return fail(OutputName(job.output));
    if (!input) return failAs(FailureKind::NotAPicture, DisplayName(job.input));
    if (!std::string_view(problem).ends_with(kPixelLimitEnd))
      return failAs(FailureKind::Undecodable, DisplayName(job.input));
    failure = {FailureKind::PixelLimit, {}, problem};
    if (ReadPixelLimit(problem, failure.pixels, failure.limit))
      failure.streamed =
          decoding.maxPixelsTold > settings.maxPixels && failure.limit == decoding.maxPixelsTold;
    return fail(DisplayName(job.input));
  }
  bytes.clear();
  auto pixelsOf = [](const Raster& r) {
    return static_cast<std::uint64_t>(r.width) * static_cast<std::uint64_t>(r.height);
  };
  report.pixels = pixelsOf(image.raster);
  for (const Raster& frame : image.animation.frames) report.pixels += pixelsOf(frame);
  for (const ImageFile& page : image.pages) report.pixels += pixelsOf(page.raster);
  const bool late = decoding.metadataAfterPixels;
  // An XMP after the pixels (other writers' JPEG XL box or GIF extension) is
  // known now; once planned, the metadata may be the output's already.
  if (!planned && !refuseMarked(late ? decoding.after : image.metadata).empty())
    return leftMarked();
  // Planned now, with all the metadata, when the decoder did not tell of its
  // rows.
  if (!planned) {
    plan = PlanFile(image.format, late ? decoding.after : image.metadata, job, settings, threads,
                    image.raster.depth);
    plan.streamed = false;
    image.grey = plan.grey;
    encode.palette = plan.palette;
  }
  // Each later page planned with its own metadata: its profile's colours, its
  // orientation, its palette.
  std::vector<Plan> pagePlans;
  for (ImageFile& page : image.pages) {
    Plan& p = pagePlans.emplace_back(
        PlanFile(page.format, page.metadata, job, settings, threads, page.raster.depth));
    p.streamed = false;
    page.grey = p.grey;
    encode.pagePalettes.push_back(p.palette);
  }
  std::vector<std::uint8_t> encoded;
  bool encodedWell = plan.streamed && encoder.Finish(encoded, problem);
  report.waits = encoder.waits();
  // The encoder is done with the image: all of its metadata now.
  if (late) image.metadata = std::move(decoding.after);
  // An animation, or a file of pages, into a format of one picture: its
  // first, or with --frames each numbered beside the output.
  const bool oneFrameOut = !image.animation.frames.empty() && !CodecOf(plan.output).frames;
  const bool onePageOut = !image.pages.empty() && !CodecOf(plan.output).pages;
  const bool numbered = (oneFrameOut || onePageOut) && settings.frames && !toStandardOutput;
  const std::size_t pictures = oneFrameOut ? image.animation.count() : image.pages.size() + 1;
  const std::string output = numbered ? NumberedPath(job.output, 1, pictures) : job.output;
  std::vector<std::string> more;
  if (oneFrameOut && !numbered)
    more.push_back("only the first of " + std::to_string(pictures) + " frames is written");
  if (onePageOut && !numbered)
    more.push_back("only the first of " + std::to_string(pictures) + " pages is written");
  if (!plan.streamed) {
    // The box as the picture is seen: turned a quarter, by the pixels or by
    // its viewers, its sides swap.
    auto fit = [&](Raster& r, const Plan& p) {
      FitBox box = *settings.fit;
      if (p.orientation >= 5 && p.orientation <= 8) std::swap(box.width, box.height);
      return FitRaster(r, box, problem);
    };
    if (settings.fit) {
      if (!fit(image.raster, plan)) return failAs(FailureKind::NoMemory, DisplayName(job.input));
      for (std::size_t i = 0; i < image.pages.size(); ++i)
        if (!fit(image.pages[i].raster, pagePlans[i]))
          return failAs(FailureKind::NoMemory, DisplayName(job.input));
    }
    if (plan.depth == 16 && image.raster.depth == 8) {
      WidenRaster(image.raster);
      for (Raster& frame : image.animation.frames) WidenRaster(frame);
    }
    for (std::size_t i = 0; i < image.pages.size(); ++i)
      if (pagePlans[i].depth == 16) WidenRaster(image.pages[i].raster);
    GiveAlpha(image.raster, plan.map);
    for (Raster& frame : image.animation.frames) GiveAlpha(frame, plan.map);
    for (std::size_t i = 0; i < image.pages.size(); ++i)
      GiveAlpha(image.pages[i].raster, pagePlans[i].map);
    if (reached) reached(Step::Recolouring, 0, 0);
    // An animation's frames, each with the same map and settings (and, to
    // equalize, each by its own luminances).
    bool toned = recolour(0, image.raster.height, threads);
    for (Raster& frame : image.animation.frames)
      toned = toned && ToneMapRows(frame, 0, frame.height, plan.map, filter);
    // A file's pages, each with its own plan's map.
    for (std::size_t i = 0; i < image.pages.size(); ++i) {
      Raster& r = image.pages[i].raster;
      toned = toned && ToneMapRows(r, 0, r.height, pagePlans[i].map, filter);
    }
    if (!toned) {
      problem = "image has no pixels";
      return failAs(FailureKind::Undecodable, DisplayName(job.input));
    }
    PrepareOutput(image, plan, settings);
    for (std::size_t i = 0; i < image.pages.size(); ++i)
      PrepareOutput(image.pages[i], pagePlans[i], settings);
    if (reached) reached(Step::Encoding, 0, 0);
    if (!openOutput(output)) return fail(OutputName(output));
    encodedWell = EncodeImageFile(image, plan.output, encode, encoded, problem);
  }
  // The encoder's problem is the write's into the output, when that failed.
  if (!encodedWell && file.sinkError() != 0 && problem == file.sink()->problem()) {
    failure = {FailureKind::System, {}, "cannot write", file.sinkError()};
    return fail(outputName);
  }
  if (!encodedWell)
    return failAs(encoder.noMemory() ? FailureKind::NoMemory : FailureKind::CannotHold, outputName);

  if (reached) reached(Step::Writing, 0, 0);
  const std::uint64_t put = encode.sink != nullptr ? encode.sink->size() : 0;
  encode.sink = nullptr;  // the later frames and pages are files of their own
  const std::uint64_t encodedBytes = put + encoded.size();
  bool written = true;
  if (memory != nullptr)
    *memory->out = std::move(encoded);
  else
    written =
        toStandardOutput ? WriteStandardOutput(encoded, failure) : file.Commit(encoded, failure);
  if (!written && toStandardOutput && failure.errorNumber == EPIPE) {
    report.outcome = Outcome::BrokenPipe;
    return report;
  }
  if (!written) return fail(OutputName(output));
  report.bytesOut = encodedBytes;
  if (std::string failed;
      numbered && oneFrameOut &&
      !WriteLaterFrames(job, image, plan, settings, encode, report.bytesOut, failure, failed))
    return fail(failed);
  if (std::string failed;
      numbered && onePageOut &&
      !WriteLaterPages(job, image, plan, settings, encode, report.bytesOut, failure, failed))
    return fail(failed);
  report.outcome = Outcome::Written;

  std::vector<std::string> lines;
  if (settings.verbosity != Verbosity::Quiet) {
    if (std::string warning = Warnings(job, image, settings, plan.output, more); !warning.empty())
      lines.push_back(std::move(warning));
  }
  if (settings.verbosity == Verbosity::Verbose) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    char figures[128];
    std::snprintf(figures, sizeof figures, ": %d x %d pixels, %llu bytes, %.2f s",
                  image.raster.width, image.raster.height,
                  static_cast<unsigned long long>(encodedBytes), took.count());
    lines.push_back(DisplayName(job.input) + " -> " + outputName + figures);
    // What the picture cost in memory that streaming would have saved.
    if (plan.map.equalize && threads >= 2 && CodecOf(plan.output).streamsRows)
      lines.push_back(DisplayName(job.input) +
                      ": held whole, not streamed, to count its luminances for --equalize");
  }
  report.lines = Joined(lines, "\n");
  return report;
}

}  // namespace

Report Recolour(const Job& job, const Settings& settings, int threads, const Reached& reached,
                Executor* executor, KeptBuffers* kept) {
  return RecolourJob(job, settings, threads, reached, executor, nullptr, kept);
}

Report RecolourBytes(std::span<const std::uint8_t> bytes, const Settings& settings,
                     std::vector<std::uint8_t>& out, const std::string& name,
                     const Reached& reached, Executor* executor) {
  // Named as standard input and output are: no file to place, no name whose
  // extension picks the format, none to number frames beside.
  Settings memory = settings;
  memory.inPlace = false;
  memory.replace = true;
  const InMemory held{bytes, &out};
  return RecolourJob({name, "-"}, memory, std::max(settings.threads, 1), reached, executor, &held,
                     nullptr);
}

}  // namespace monocolor
