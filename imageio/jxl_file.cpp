// JPEG XL through libjxl: every frame in 8 bits, composed, with its duration
// and the loop count, the ICC profile, and the EXIF and XMP boxes; written
// lossy at a distance from the JPEG quality, or lossless.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/jxl.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>

#include "bytes.h"
#include "colour_profile.h"
#include "jxl_library.h"

namespace monocolor {
namespace {

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// The widest picture a level 10 codestream holds.
constexpr std::int32_t kJxlMaxSide = 1 << 30;
// Larger EXIF or XMP boxes are left out rather than held in memory.
constexpr std::size_t kMaxBoxBytes = std::size_t{64} << 20;

using Decoder = std::unique_ptr<JxlDecoder, decltype(&::JxlDecoderDestroy)>;
using Encoder = std::unique_ptr<JxlEncoder, decltype(&::JxlEncoderDestroy)>;
using Runner = std::unique_ptr<void, decltype(&::JxlThreadParallelRunnerDestroy)>;

Decoder MakeDecoder(const JxlLibrary& jxl) {
  return Decoder(jxl.JxlDecoderCreate(nullptr), jxl.JxlDecoderDestroy);
}

// libjxl's own threads when more than one is asked for; none runs the work
// on the calling thread.
Runner MakeRunner(const JxlLibrary& jxl, int threads) {
  return Runner(threads > 1
                    ? jxl.JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(threads))
                    : nullptr,
                jxl.JxlThreadParallelRunnerDestroy);
}

bool IsSrgb(const JxlLibrary& jxl, const JxlColorEncoding& c) {
  JxlColorEncoding srgb;
  jxl.JxlColorEncodingSetToSRGB(&srgb, c.color_space == JXL_COLOR_SPACE_GRAY);
  return c.color_space == srgb.color_space && c.white_point == srgb.white_point &&
         (c.color_space == JXL_COLOR_SPACE_GRAY || c.primaries == srgb.primaries) &&
         c.transfer_function == srgb.transfer_function;
}

// The EXIF and XMP boxes, each read into a buffer that grows as the box
// comes.
class Boxes {
 public:
  explicit Boxes(const JxlLibrary& jxl) : jxl_(jxl) {}
  bool Start(JxlDecoder* d) {
    Finish(d);
    JxlBoxType type;
    if (jxl_.JxlDecoderGetBoxType(d, type, JXL_TRUE) != JXL_DEC_SUCCESS) return false;
    const std::string_view name(type, 4);
    into_ = name == "Exif" && exif_.empty()  ? &exif_
            : name == "xml " && xmp_.empty() ? &xmp_
                                             : nullptr;
    if (into_ == nullptr) return true;
    into_->resize(4096);
    return jxl_.JxlDecoderSetBoxBuffer(d, into_->data(), into_->size()) == JXL_DEC_SUCCESS;
  }
  bool More(JxlDecoder* d, std::vector<std::string>& warnings) {
    if (into_ == nullptr) return true;
    const std::size_t used = into_->size() - jxl_.JxlDecoderReleaseBoxBuffer(d);
    if (into_->size() >= kMaxBoxBytes) {
      warnings.push_back(std::string(into_ == &exif_ ? "EXIF" : "XMP") + " over " +
                         std::to_string(kMaxBoxBytes >> 20) + " MB left out");
      into_->clear();
      into_ = nullptr;
      return true;
    }
    into_->resize(std::min(into_->size() * 2, kMaxBoxBytes));
    return jxl_.JxlDecoderSetBoxBuffer(d, into_->data() + used, into_->size() - used) ==
           JXL_DEC_SUCCESS;
  }
  void Finish(JxlDecoder* d) {
    if (into_ == nullptr) return;
    into_->resize(into_->size() - jxl_.JxlDecoderReleaseBoxBuffer(d));
    into_ = nullptr;
  }
  void Into(ImageMetadata& m) {
    // An EXIF box starts with the offset of its TIFF header.
    if (exif_.size() >= 4) {
      const std::size_t offset = LoadBe32(exif_.data());
      const std::span<const std::uint8_t> tiff = offset <= exif_.size() - 4
                                                     ? std::span(exif_).subspan(4 + offset)
                                                     : std::span<const std::uint8_t>();
      if (LooksLikeExif(tiff)) m.exif.assign(tiff.begin(), tiff.end());
    }
    m.xmp.assign(xmp_.begin(), xmp_.end());
  }

 private:
  std::vector<std::uint8_t> exif_, xmp_;
  std::vector<std::uint8_t>* into_ = nullptr;
  const JxlLibrary& jxl_;
};

// The pixels in the file's own colour space where it keeps them so; a file
// coded in libjxl's own space is turned into the space its header names
// (with sRGB's curve, for 8 bits) or, when it names it by an ICC profile, which
// libjxl cannot convert to, into sRGB.
bool ReadColour(const JxlLibrary& jxl, JxlDecoder* d, const JxlBasicInfo& info, ImageMetadata& m) {
  const bool grey = info.num_color_channels == 1;
  JxlColorEncoding original;
  const bool named =
      jxl.JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                             &original) == JXL_DEC_SUCCESS;
  if (!info.uses_original_profile) {
    JxlColorEncoding wanted;
    jxl.JxlColorEncodingSetToSRGB(&wanted, grey);
    if (named) {
      wanted = original;
      wanted.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
    }
    // Some named spaces libjxl still turns its own into none of: a grey
    // whose white is not D65 (a grey ICC profile's D50) among them. Those
    // come as sRGB, as a space only a profile names does.
    if (jxl.JxlDecoderSetPreferredColorProfile(d, &wanted) != JXL_DEC_SUCCESS) {
      jxl.JxlColorEncodingSetToSRGB(&wanted, grey);
      if (jxl.JxlDecoderSetPreferredColorProfile(d, &wanted) != JXL_DEC_SUCCESS) return false;
    }
  }
  JxlColorEncoding data;
  if (jxl.JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) ==
          JXL_DEC_SUCCESS &&
      IsSrgb(jxl, data))
    return true;
  std::size_t size = 0;
  if (jxl.JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
      JXL_DEC_SUCCESS)
    return true;
  m.iccProfile.resize(size);
  if (jxl.JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                         m.iccProfile.data(), size) != JXL_DEC_SUCCESS)
    m.iccProfile.clear();
  return true;
}

// What the codestream's header says, the orientation as stored (libjxl
// reports the picture as turned); zero when the bytes do not reach it.
JxlBasicInfo StoredBasicInfo(const JxlLibrary& jxl, std::span<const std::uint8_t> head) {
  JxlBasicInfo info{};
  const Decoder d = MakeDecoder(jxl);
  if (!d || jxl.JxlDecoderSubscribeEvents(d.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetKeepOrientation(d.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetInput(d.get(), head.data(), head.size()) != JXL_DEC_SUCCESS)
    return {};
  // The input left open: bytes that stop short ask for more, quietly, where
  // closed they would fail with libjxl's message on standard error.
  if (jxl.JxlDecoderProcessInput(d.get()) != JXL_DEC_BASIC_INFO ||
      jxl.JxlDecoderGetBasicInfo(d.get(), &info) != JXL_DEC_SUCCESS)
    return {};
  return info;
}

// The displayed frames the file holds, as far as it reads, counted from
// their headers: libjxl skips the frames' data when no pixels are asked for.
std::uint64_t CountFrames(const JxlLibrary& jxl, std::span<const std::uint8_t> file) {
  const Decoder d = MakeDecoder(jxl);
  if (!d || jxl.JxlDecoderSubscribeEvents(d.get(), JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetInput(d.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
    return 0;
  // Left open, as in StoredBasicInfo: a file cut short stops the count quietly.
  std::uint64_t frames = 0;
  while (jxl.JxlDecoderProcessInput(d.get()) == JXL_DEC_FRAME) ++frames;
  return frames;
}

// A frame's duration in the file's ticks as seconds: exact wherever the
// fraction fits in 32 bits, else the nearest thousandths or whole seconds.
FrameDelay DelayOf(std::uint32_t duration, const JxlAnimationHeader& a) {
  std::uint64_t numerator = std::uint64_t{duration} * a.tps_denominator;
  std::uint64_t denominator = a.tps_numerator;
  if (denominator == 0) return {};
  const std::uint64_t common = std::gcd(numerator, denominator);
  if (numerator > UINT32_MAX) numerator /= common, denominator /= common;
  if (numerator <= UINT32_MAX)
    return {static_cast<std::uint32_t>(numerator), static_cast<std::uint32_t>(denominator)};
  const std::uint64_t whole = numerator / denominator, part = numerator % denominator;
  if (whole < UINT32_MAX / 1000) {
    const std::uint64_t thousandths = whole * 1000 + (part * 1000 + denominator / 2) / denominator;
    if (thousandths <= UINT32_MAX) return {static_cast<std::uint32_t>(thousandths), 1000};
  }
  const std::uint64_t seconds = whole + (part >= denominator - part ? 1 : 0);
  return {static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, UINT32_MAX)), 1};
}

}  // namespace

std::uint64_t JxlFrameCount(std::span<const std::uint8_t> file) {
  std::string why;
  const JxlLibrary* const library = Jxl(why);
  if (library == nullptr) return 1;
  const JxlLibrary& jxl = *library;
  const Decoder owned = MakeDecoder(jxl);
  JxlDecoder* const d = owned.get();
  if (d == nullptr || jxl.JxlDecoderSubscribeEvents(d, JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetInput(d, file.data(), file.size()) != JXL_DEC_SUCCESS)
    return 1;
  jxl.JxlDecoderCloseInput(d);
  // Without the pixels asked for, libjxl reads a frame's header and skips
  // its data.
  std::uint64_t frames = 0;
  while (jxl.JxlDecoderProcessInput(d) == JXL_DEC_FRAME) ++frames;
  return std::max<std::uint64_t>(frames, 1);
}

bool DecodeJxl(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
               std::string& error, int threads, const DecodeProgress* progress) {
  const JxlLibrary* const library = Jxl(error);
  if (library == nullptr) return false;
  const JxlLibrary& jxl = *library;
  const Decoder owned = MakeDecoder(jxl);
  JxlDecoder* const d = owned.get();
  if (d == nullptr) return Fail(error, "out of memory decoding JPEG XL");
  const Runner runner = MakeRunner(jxl, threads);
  if (runner && jxl.JxlDecoderSetParallelRunner(d, jxl.JxlThreadParallelRunner, runner.get()) !=
                    JXL_DEC_SUCCESS)
    return Fail(error, "cannot decode JPEG XL on several threads");
  if (jxl.JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME |
                                           JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
      jxl.JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS)
    return Fail(error, "cannot decode JPEG XL: wrong libjxl version");
  // Without Brotli compressed boxes stay compressed, and are not read.
  jxl.JxlDecoderSetDecompressBoxes(d, JXL_TRUE);
  if (jxl.JxlDecoderSetInput(d, file.data(), file.size()) != JXL_DEC_SUCCESS)
    return Fail(error, "cannot decode JPEG XL");
  // The input is closed only once the last frame is read: until then a file
  // cut short asks for more rather than failing as corrupt.
  bool closed = false;

  JxlBasicInfo info{};
  JxlPixelFormat format{};
  Raster& r = out.raster;
  r = {};
  out.animation = {};
  Boxes boxes(jxl);
  // The frame being decoded, and its header; the frames done so far.
  Raster frame;
  JxlFrameHeader header{};
  std::uint64_t frames = 0;
  bool pixels = false;
  // The frames read, with the metadata read so far.
  auto finish = [&] {
    boxes.Finish(d);
    boxes.Into(out.metadata);
    // A still picture: no timing to keep.
    if (frames == 1) out.animation = {};
    // The pixels are turned already: the EXIF must not turn them again.
    if (!out.metadata.exif.empty() && StoredBasicInfo(jxl, file).orientation != JXL_ORIENT_IDENTITY)
      SetExifOrientation(out.metadata.exif, 1);
    return true;
  };
  // What is kept of an animation cut short or broken after some frames.
  auto keepFramesSoFar = [&] {
    out.warnings.push_back(frames == 1
                               ? "the file is unreadable after its first frame"
                               : "the file is unreadable after frame " + std::to_string(frames));
    return finish();
  };
  for (;;) {
    const JxlDecoderStatus status = jxl.JxlDecoderProcessInput(d);
    switch (status) {
      case JXL_DEC_ERROR:
        // A later frame's fault costs the frames from it on, not those before.
        if (!pixels && frames > 0) return keepFramesSoFar();
        // After the picture a box cut short loses only itself.
        if (!closed) return Fail(error, "corrupt JPEG XL file");
        out.warnings.push_back("the file ends early: whatever followed the pixels left out");
        return finish();
      case JXL_DEC_NEED_MORE_INPUT:
        if (!pixels && frames > 0) return keepFramesSoFar();
        if (!pixels || closed) return Fail(error, "truncated JPEG XL file");
        // Boxes may follow to the end of the file.
        jxl.JxlDecoderCloseInput(d);
        closed = true;
        break;
      case JXL_DEC_BASIC_INFO: {
        if (jxl.JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
          return Fail(error, "corrupt JPEG XL file");
        // The picture as it shows, turned as its header says.
        const std::uint64_t width = info.xsize, height = info.ysize;
        if (width == 0 || height == 0) return Fail(error, "invalid JPEG XL image size");
        if (width > std::uint64_t{kJxlMaxSide} || height > std::uint64_t{kJxlMaxSide})
          return Fail(error, "JPEG XL picture wider or taller than 2^30 pixels");
        if (!WithinPixelLimit(width, height, maxPixels, error)) return false;
        // The header does not say how many frames follow: they are counted
        // from the file, without their pixels, before any is decoded.
        if (info.have_animation &&
            !WithinFramesLimit(CountFrames(jxl, file), width, height, maxPixels, error))
          return false;
        frame.width = static_cast<std::int32_t>(width);
        frame.height = static_cast<std::int32_t>(height);
        frame.layout = info.alpha_bits > 0 ? PixelLayout::RGBA : PixelLayout::RGB;
        out.grey = info.num_color_channels == 1;
        out.animation.loops = info.animation.num_loops;
        format = {static_cast<std::uint32_t>(BytesPerPixel(frame.layout)), JXL_TYPE_UINT8,
                  JXL_NATIVE_ENDIAN, 0};
        break;
      }
      case JXL_DEC_COLOR_ENCODING:
        if (!ReadColour(jxl, d, info, out.metadata))
          return Fail(error,
                      "cannot decode JPEG XL: its colour space is not one libjxl converts to");
        break;
      case JXL_DEC_FRAME:
        // A displayed frame: libjxl composes those of no duration into the
        // next.
        if (jxl.JxlDecoderGetFrameHeader(d, &header) != JXL_DEC_SUCCESS)
          return Fail(error, "corrupt JPEG XL file");
        // The count before decoding stops short where the file is broken.
        if (!WithinFramesLimit(frames + 1, info.xsize, info.ysize, maxPixels, error)) return false;
        // The boxes before the first frame are the metadata before the
        // pixels.
        if (frames == 0 && progress != nullptr) {
          boxes.Finish(d);
          ImageMetadata before = out.metadata;
          boxes.Into(before);
          if (!TellMetadata(progress, before, error)) return false;
        }
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        std::size_t size = 0;
        if (jxl.JxlDecoderImageOutBufferSize(d, &format, &size) != JXL_DEC_SUCCESS)
          return Fail(error, "cannot decode JPEG XL into 8-bit RGB");
        // The sides are checked against the pixel limit: the product holds.
        const std::size_t bytes =
            static_cast<std::size_t>(frame.stride()) * static_cast<std::size_t>(frame.height);
        if (size != bytes) return Fail(error, "corrupt JPEG XL file: frame of another size");
        frame.pixels.assign(bytes, 0);
        if (jxl.JxlDecoderSetImageOutBuffer(d, &format, frame.pixels.data(), bytes) !=
            JXL_DEC_SUCCESS)
          return Fail(error, "cannot decode JPEG XL into 8-bit RGB");
        break;
      }
      case JXL_DEC_FULL_IMAGE: {
        const Raster shape = {frame.width, frame.height, frame.layout, {}};
        (frames == 0 ? r : out.animation.frames.emplace_back()) = std::move(frame);
        frame = shape;
        ++frames;
        if (info.have_animation)
          out.animation.delays.push_back(DelayOf(header.duration, info.animation));
        pixels = header.is_last != JXL_FALSE;
        break;
      }
      case JXL_DEC_BOX:
        if (!boxes.Start(d)) return Fail(error, "corrupt JPEG XL file: an unreadable box");
        break;
      case JXL_DEC_BOX_NEED_MORE_OUTPUT:
        if (!boxes.More(d, out.warnings)) return Fail(error, "corrupt JPEG XL file");
        break;
      case JXL_DEC_SUCCESS:
        if (frames == 0) return Fail(error, "JPEG XL file without a picture");
        return finish();
      default:
        break;
    }
  }
}

namespace {

// libjxl's distance for a JPEG quality: 1 is visually lossless (quality 90),
// 0.1 the finest (quality 100), 25 the coarsest it takes.
float DistanceOf(int quality) {
  const double q = std::clamp(quality, 1, 100);
  return static_cast<float>(q >= 30 ? 0.1 + (100 - q) * 0.09
                                    : 53.0 / 3000.0 * q * q - 23.0 / 20.0 * q + 25.0);
}

// The pixels as libjxl takes them: grey or RGB, alpha after.
std::vector<std::uint8_t> PixelsFor(const Raster& r, bool grey) {
  const int bpp = BytesPerPixel(r.layout), red = RedOffset(r.layout);
  const bool alpha = HasAlpha(r.layout);
  const std::size_t channels = (grey ? 1 : 3) + (alpha ? 1 : 0);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(r.width) *
                                static_cast<std::size_t>(r.height) * channels);
  std::uint8_t* q = out.data();
  for (std::int32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* p = r.row(y);
    for (std::int32_t x = 0; x < r.width; ++x, p += bpp) {
      if (grey) {
        *q++ = p[1];
      } else {
        *q++ = p[red], *q++ = p[1], *q++ = p[2 - red];
      }
      if (alpha) *q++ = p[3];
    }
  }
  return out;
}

// An animation's tick rate and each frame's duration in ticks: the least
// common multiple of the delays' denominators as they are, or else of the
// delays reduced, holds every delay exactly (GIF's hundredths stay
// hundredths); where neither fits in 32 bits, thousandths. A frame of no
// delay before the last shows for one tick, of at most a hundredth of a
// second, since libjxl composes a frame of no duration into the next.
struct Ticks {
  std::uint32_t perSecond = 1000;
  std::vector<std::uint32_t> durations;
};

Ticks TicksFor(const AnimationFrames& a) {
  const std::size_t count = a.count();
  auto delay = [&](std::size_t i) { return i < a.delays.size() ? a.delays[i] : FrameDelay{}; };
  auto exact = [&](bool reduced, Ticks& ticks) {
    std::uint64_t rate = 1;
    bool brief = false;  // a frame of no delay before the last
    for (std::size_t i = 0; i < count; ++i) {
      FrameDelay d = delay(i);
      if (d.numerator == 0 || d.denominator == 0) {
        brief = brief || i + 1 < count;
        continue;
      }
      if (reduced) d.denominator /= std::gcd(d.numerator, d.denominator);
      rate = std::lcm(rate, std::uint64_t{d.denominator});
      if (rate > UINT32_MAX) return false;
    }
    if (brief && rate < 100) rate *= (100 + rate - 1) / rate;
    ticks.perSecond = static_cast<std::uint32_t>(rate);
    ticks.durations.clear();
    for (std::size_t i = 0; i < count; ++i) {
      FrameDelay d = delay(i);
      if (d.numerator == 0 || d.denominator == 0) {
        ticks.durations.push_back(i + 1 < count ? 1 : 0);
        continue;
      }
      if (reduced) {
        const std::uint32_t common = std::gcd(d.numerator, d.denominator);
        d.numerator /= common, d.denominator /= common;
      }
      const std::uint64_t duration = std::uint64_t{d.numerator} * (rate / d.denominator);
      if (duration > UINT32_MAX) return false;
      ticks.durations.push_back(static_cast<std::uint32_t>(duration));
    }
    return true;
  };
  Ticks ticks;
  if (exact(false, ticks) || exact(true, ticks)) return ticks;
  ticks.perSecond = 1000;
  ticks.durations.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t ms = std::min<std::uint64_t>(delay(i).In(1000), UINT32_MAX);
    ticks.durations.push_back(static_cast<std::uint32_t>(ms == 0 && i + 1 < count ? 1 : ms));
  }
  return ticks;
}

std::string EncoderFailure(const JxlLibrary& jxl, JxlEncoder* e) {
  switch (jxl.JxlEncoderGetError(e)) {
    case JXL_ENC_ERR_OOM:
      return "cannot encode JPEG XL: out of memory";
    case JXL_ENC_ERR_BAD_INPUT:
      return "cannot encode JPEG XL: libjxl refuses the picture or its colour profile";
    case JXL_ENC_ERR_NOT_SUPPORTED:
      return "cannot encode JPEG XL: libjxl does not support this picture";
    default:
      return "cannot encode JPEG XL";
  }
}

}  // namespace

bool EncodeJxl(const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
               std::string& error) {
  const Raster& r = image.raster;
  if (r.width <= 0 || r.height <= 0)
    return Fail(error, "cannot encode JPEG XL: image has no pixels");
  const JxlLibrary* const library = Jxl(error);
  if (library == nullptr) return false;
  const JxlLibrary& jxl = *library;
  const Encoder owned(jxl.JxlEncoderCreate(nullptr), jxl.JxlEncoderDestroy);
  JxlEncoder* const e = owned.get();
  if (e == nullptr) return Fail(error, "cannot encode JPEG XL: out of memory");
  const Runner runner = MakeRunner(jxl, options.threads);
  if (runner && jxl.JxlEncoderSetParallelRunner(e, jxl.JxlThreadParallelRunner, runner.get()) !=
                    JXL_ENC_SUCCESS)
    return Fail(error, "cannot encode JPEG XL on several threads");

  const ImageMetadata& m = image.metadata;
  const bool grey = image.grey;
  const bool alpha = HasAlpha(r.layout);
  const std::vector<std::uint8_t> profile = ProfileForPixels(m.iccProfile, grey);
  JxlBasicInfo info;
  jxl.JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(r.width);
  info.ysize = static_cast<std::uint32_t>(r.height);
  info.bits_per_sample = 8;
  info.num_color_channels = grey ? 1 : 3;
  info.alpha_bits = alpha ? 8 : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossy pictures in libjxl's own space, as it compresses them best;
  // decoders turn them into the profile's, or ours, without a colour
  // management system, into sRGB.
  info.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
  // Viewers of JPEG XL turn the picture by its header, not by the EXIF.
  info.orientation = static_cast<JxlOrientation>(ExifOrientation(m.exif));
  const bool animated = !image.animation.frames.empty();
  const Ticks ticks = animated ? TicksFor(image.animation) : Ticks{};
  if (animated) {
    info.have_animation = JXL_TRUE;
    info.animation.tps_numerator = ticks.perSecond;
    info.animation.tps_denominator = 1;
    info.animation.num_loops = image.animation.loops;
  }
  const std::uint64_t pixels = std::uint64_t(info.xsize) * info.ysize;
  if (info.xsize > (1u << 18) || info.ysize > (1u << 18) || pixels > (std::uint64_t{1} << 28))
    jxl.JxlEncoderSetCodestreamLevel(e, 10);
  if (jxl.JxlEncoderSetBasicInfo(e, &info) != JXL_ENC_SUCCESS)
    return Fail(error, EncoderFailure(jxl, e));
  JxlColorEncoding srgb;
  jxl.JxlColorEncodingSetToSRGB(&srgb, grey);
  if ((profile.empty()
           ? jxl.JxlEncoderSetColorEncoding(e, &srgb)
           : jxl.JxlEncoderSetICCProfile(e, profile.data(), profile.size())) != JXL_ENC_SUCCESS)
    return Fail(error, EncoderFailure(jxl, e));

  if (!m.exif.empty() || !m.xmp.empty()) {
    if (jxl.JxlEncoderUseBoxes(e) != JXL_ENC_SUCCESS) return Fail(error, EncoderFailure(jxl, e));
    if (!m.exif.empty()) {
      // The TIFF header right after the offset to it.
      std::vector<std::uint8_t> box(4, 0);
      box.insert(box.end(), m.exif.begin(), m.exif.end());
      if (jxl.JxlEncoderAddBox(e, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
        return Fail(error, EncoderFailure(jxl, e));
    }
    if (!m.xmp.empty() &&
        jxl.JxlEncoderAddBox(e, "xml ", reinterpret_cast<const std::uint8_t*>(m.xmp.data()),
                             m.xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      return Fail(error, EncoderFailure(jxl, e));
    jxl.JxlEncoderCloseBoxes(e);
  }

  JxlEncoderFrameSettings* settings = jxl.JxlEncoderFrameSettingsCreate(e, nullptr);
  if (settings == nullptr ||
      (options.lossless ? jxl.JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                        : jxl.JxlEncoderSetFrameDistance(
                              settings, DistanceOf(options.jpegQuality))) != JXL_ENC_SUCCESS)
    return Fail(error, EncoderFailure(jxl, e));
  const JxlPixelFormat format = {(grey ? 1u : 3u) + (alpha ? 1u : 0u), JXL_TYPE_UINT8,
                                 JXL_NATIVE_ENDIAN, 0};
  // Each frame whole, replacing the one before.
  for (std::size_t i = 0; i < image.animation.count(); ++i) {
    const Raster& f = i == 0 ? r : image.animation.frames[i - 1];
    if (f.width != r.width || f.height != r.height || f.layout != r.layout)
      return Fail(error, "cannot encode JPEG XL: the frames differ in size");
    if (animated) {
      JxlFrameHeader header;
      jxl.JxlEncoderInitFrameHeader(&header);
      header.duration = ticks.durations[i];
      if (jxl.JxlEncoderSetFrameHeader(settings, &header) != JXL_ENC_SUCCESS)
        return Fail(error, EncoderFailure(jxl, e));
    }
    const std::vector<std::uint8_t> buffer = PixelsFor(f, grey);
    if (jxl.JxlEncoderAddImageFrame(settings, &format, buffer.data(), buffer.size()) !=
        JXL_ENC_SUCCESS)
      return Fail(error, EncoderFailure(jxl, e));
  }
  jxl.JxlEncoderCloseInput(e);

  const std::size_t frameBytes =
      static_cast<std::size_t>(r.stride()) * static_cast<std::size_t>(r.height);
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(frameBytes / 4, 4096));
  std::size_t used = 0;
  for (;;) {
    std::uint8_t* next = bytes.data() + used;
    std::size_t left = bytes.size() - used;
    const JxlEncoderStatus status = jxl.JxlEncoderProcessOutput(e, &next, &left);
    used = static_cast<std::size_t>(next - bytes.data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return Fail(error, EncoderFailure(jxl, e));
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(used);
  out = std::move(bytes);
  return true;
}

namespace {

constexpr std::string_view kJxlExtensions[] = {"jxl"};

// The bare codestream's two bytes or the container's signature box, told
// without libjxl, which is opened only for a JPEG XL file.
bool SniffJxl(std::span<const std::uint8_t> head) {
  static constexpr std::uint8_t kCodestream[] = {0xFF, 0x0A};
  static constexpr std::uint8_t kContainer[] = {0,   0,   0,    0x0C, 'J',  'X',
                                                'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  auto startsWith = [&](std::span<const std::uint8_t> signature) {
    return head.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), head.begin());
  };
  return startsWith(kCodestream) || startsWith(kContainer);
}

// The size the codestream's header declares, when the bytes reach it.
std::uint64_t JxlHeaderPixels(std::span<const std::uint8_t> head) {
  std::string why;
  const JxlLibrary* const jxl = Jxl(why);
  if (jxl == nullptr) return 0;
  const JxlBasicInfo info = StoredBasicInfo(*jxl, head);
  return std::uint64_t{info.xsize} * info.ysize;
}

}  // namespace

extern const Codec kJxlCodec = {
    .format = FileFormat::Jxl,
    .name = "jxl",
    .label = "JPEG XL",
    .extensions = kJxlExtensions,
    .sniff = SniffJxl,
    .headerPixels = JxlHeaderPixels,
    .decode = [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                 std::string& error, DecodeProgress* progress,
                 int threads) { return DecodeJxl(file, maxPixels, out, error, threads, progress); },
    .encode = EncodeJxl,
    .streamsRows = false,
    .alpha = true,
    .grey = true,
    // The resolution only as the EXIF states it.
    .holds = {.icc = true,
              .exif = true,
              .xmp = true,
              .resolution = false,
              .text = false,
              .comments = false},
    .maxSide = kJxlMaxSide,
    .rowsInFlight = nullptr,
    .framesHeld = JxlFrameCount,
    .frames = true,
    .pages = false,
    .sixteenBits = false,
};

}  // namespace monocolor
