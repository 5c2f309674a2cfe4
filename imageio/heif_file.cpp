// HEIF (HEVC pictures: phone photos) and AVIF (AV1 pictures) through libheif,
// which holds both in the same boxes; only the codec inside differs.
#include <libde265/de265.h>
#include <libheif/heif_plugin.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "colour_profile.h"
#include "heif_boxes.h"
#include "heif_library.h"

namespace monocolor {
namespace {
using heif_boxes::CodedSizes;
using heif_boxes::HeaderPixelsOf;
using heif_boxes::ItemSizes;
using heif_boxes::Kind;
using heif_boxes::KindOf;
using heif_boxes::MetaOf;
using heif_boxes::MetaSeen;
using heif_boxes::Take;

// ---- Through libheif.

struct ContextFree {
  const HeifLibrary* library = nullptr;
  void operator()(heif_context* c) const { library->heif_context_free(c); }
};
struct HandleRelease {
  const HeifLibrary* library = nullptr;
  void operator()(const heif_image_handle* h) const { library->heif_image_handle_release(h); }
};
struct ImageRelease {
  const HeifLibrary* library = nullptr;
  void operator()(const heif_image* i) const { library->heif_image_release(i); }
};
struct EncoderRelease {
  const HeifLibrary* library = nullptr;
  void operator()(heif_encoder* e) const { library->heif_encoder_release(e); }
};
struct DecodingFree {
  const HeifLibrary* library = nullptr;
  void operator()(heif_decoding_options* o) const { library->heif_decoding_options_free(o); }
};
struct EncodingFree {
  const HeifLibrary* library = nullptr;
  void operator()(heif_encoding_options* o) const { library->heif_encoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<const heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;

// ---- HEVC through libde265, every sample written or zero.
//
// libde265 leaves the blocks of a damaged slice unwritten, and libheif's own
// decoder through it hands them on as they are: whatever the heap held. So
// HEVC goes through this decoder, libheif's but for the pictures libde265
// decodes into, which it allocates here, zeroed. libde265 allocates here
// only the pictures it gives out: while sample adaptive offsets are on, it
// decodes a picture's slices into one of its own allocating, unwritten, and
// only the offsets' output into ours. It asks whether they are on as it
// allocates a picture and again as it filters it, so they are off for the
// one and on for the other: slices and filters both go into zeroed planes,
// in one decode.

struct Hevc {
  const HeifLibrary* heif = nullptr;  // the library that asked for this decoder
  std::vector<std::uint8_t> stream;   // NAL units, each after 4 bytes of its length
  bool strict = false;
};

constexpr heif_error kOk = {heif_error_Ok, heif_suberror_Unspecified, "Success"};
constexpr heif_channel kPlanes[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};

void FreePlanes(de265_decoder_context*, de265_image* picture, void*) {
  for (int c = 0; c < 3; ++c) {
    std::free(de265_get_image_plane_user_data(picture, c));
    de265_set_image_plane(picture, c, nullptr, 0, nullptr);
  }
}

// Planes as libde265's own allocator makes them (rows to its alignment, a
// little more at the end for its vector code), zeroed; each plane's own
// pointer is its user data, for FreePlanes.
int ZeroedPlanes(de265_decoder_context*, de265_image_spec* asked, de265_image* picture, void*) {
  for (int c = 0; c < 3; ++c) de265_set_image_plane(picture, c, nullptr, 0, nullptr);
  if (asked->width <= 0 || asked->height <= 0) return 0;
  const int planes = asked->format == de265_image_format_mono8 ? 1 : 3;
  const auto alignment = static_cast<std::size_t>(std::max(asked->alignment, 16));
  const int across = asked->format == de265_image_format_YUV444P8 ? 1 : 2;
  const int down = asked->format == de265_image_format_YUV420P8 ? 2 : 1;
  constexpr std::size_t kPastTheEnd = 16;
  for (int c = 0; c < planes; ++c) {
    const int x0 = c == 0 ? 1 : across, y0 = c == 0 ? 1 : down;
    const auto width = static_cast<std::size_t>((asked->width + x0 - 1) / x0),
               height = static_cast<std::size_t>((asked->height + y0 - 1) / y0);
    const std::size_t stride = (width + alignment - 1) / alignment * alignment;
    const std::size_t bytes = de265_get_bits_per_pixel(picture, c) > 8 ? 2 : 1;
    const std::size_t size =
        (stride * height * bytes + kPastTheEnd + alignment - 1) / alignment * alignment;
    auto* plane = static_cast<std::uint8_t*>(
        stride * bytes <= INT_MAX ? std::aligned_alloc(alignment, size) : nullptr);
    if (plane == nullptr) {
      FreePlanes(nullptr, picture, nullptr);
      return 0;
    }
    std::memset(plane, 0, size);
    // libde265 takes the stride in bytes.
    de265_set_image_plane(picture, c, plane, static_cast<int>(stride * bytes), plane);
  }
  return 1;
}

const char* HevcName() { return "libde265 HEVC decoder, every sample written or zero"; }

// Above libheif's own (100), so that libheif takes this one.
int HevcPriority(heif_compression_format format) {
  return format == heif_compression_HEVC ? 200 : 0;
}

heif_error HevcNew(void** decoder) {
  auto* hevc = new (std::nothrow) Hevc;
  if (hevc == nullptr)
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  // libheif asks for a decoder only once it is opened.
  std::string unused;
  hevc->heif = Heif("HEIF", unused);
  if (hevc->heif == nullptr) {
    delete hevc;
    return {heif_error_Plugin_loading_error, heif_suberror_Plugin_loading_error, "no libheif"};
  }
  *decoder = hevc;
  return kOk;
}

void HevcFree(void* decoder) { delete static_cast<Hevc*>(decoder); }

void HevcStrict(void* decoder, int strict) { static_cast<Hevc*>(decoder)->strict = strict != 0; }

heif_error HevcPush(void* decoder, const void* data, size_t size) {
  auto* hevc = static_cast<Hevc*>(decoder);
  const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data), size);
  std::size_t at = 0;
  std::uint32_t length = 0;
  while (at < bytes.size()) {
    if (!Take(bytes, at, 4, length) || length > bytes.size() - at || length > INT_MAX)
      return {heif_error_Decoder_plugin_error, heif_suberror_End_of_data, ""};
    at += length;
  }
  hevc->stream.insert(hevc->stream.end(), bytes.begin(), bytes.end());
  return kOk;
}

// The picture's planes into a libheif picture, as libheif's decoder does.
heif_error HeifPictureOf(const HeifLibrary& heif, const de265_image* decoded, heif_image** out) {
  const bool mono = de265_get_chroma_format(decoded) == de265_chroma_mono;
  heif_error e =
      heif.heif_image_create(de265_get_image_width(decoded, 0), de265_get_image_height(decoded, 0),
                             mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                             static_cast<heif_chroma>(de265_get_chroma_format(decoded)), out);
  if (e.code != heif_error_Ok) return e;
  const int bits = de265_get_bits_per_pixel(decoded, 0);
  for (int c = 0; c < (mono ? 1 : 3); ++c) {
    if (de265_get_bits_per_pixel(decoded, c) != bits)
      e = {heif_error_Unsupported_feature, heif_suberror_Unsupported_color_conversion,
           "Channels with different number of bits per pixel are not supported"};
    const int width = de265_get_image_width(decoded, c),
              height = de265_get_image_height(decoded, c);
    if (e.code == heif_error_Ok && (width <= 0 || height <= 0))
      e = {heif_error_Decoder_plugin_error, heif_suberror_Invalid_image_size, ""};
    if (e.code == heif_error_Ok)
      e = heif.heif_image_add_plane(*out, kPlanes[c], width, height, bits);
    if (e.code != heif_error_Ok) return e;
    int fromStride = 0, toStride = 0;
    const std::uint8_t* from = de265_get_image_plane(decoded, c, &fromStride);
    std::uint8_t* to = heif.heif_image_get_plane(*out, kPlanes[c], &toStride);
    const auto row = static_cast<std::size_t>(width) * static_cast<std::size_t>((bits + 7) / 8);
    for (int y = 0; y < height; ++y)
      std::memcpy(to + static_cast<std::ptrdiff_t>(toStride) * y,
                  from + static_cast<std::ptrdiff_t>(fromStride) * y, row);
  }
  return kOk;
}

// How the picture's samples are coded, from its stream; a value libheif
// does not know is a warning unless decoding is strict.
heif_error TakeColours(const HeifLibrary& heif, const de265_image* decoded, bool strict,
                       heif_image* out) {
  heif_color_profile_nclx* nclx = heif.heif_nclx_color_profile_alloc();
  if (nclx == nullptr)
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  const heif_error set[] = {
      heif.heif_nclx_color_profile_set_color_primaries(
          nclx, static_cast<std::uint16_t>(de265_get_image_colour_primaries(decoded))),
      heif.heif_nclx_color_profile_set_transfer_characteristics(
          nclx, static_cast<std::uint16_t>(de265_get_image_transfer_characteristics(decoded))),
      heif.heif_nclx_color_profile_set_matrix_coefficients(
          nclx, static_cast<std::uint16_t>(de265_get_image_matrix_coefficients(decoded))),
  };
  for (const heif_error& e : set) {
    if (e.code == heif_error_Ok) continue;
    if (strict) {
      heif.heif_nclx_color_profile_free(nclx);
      return e;
    }
    heif.heif_image_add_decoding_warning(out, e);
  }
  nclx->full_range_flag = de265_get_image_full_range_flag(decoded) != 0;
  const heif_error e = heif.heif_image_set_nclx_color_profile(out, nclx);
  heif.heif_nclx_color_profile_free(nclx);
  return e;
}

struct DecoderFree {
  void operator()(de265_decoder_context* d) const { de265_free_decoder(d); }
};

// The last picture the stream decodes to, as libheif's decoder gives it.
heif_error HevcDecode(void* decoder, heif_image** out) {
  const Hevc& hevc = *static_cast<Hevc*>(decoder);
  const HeifLibrary& heif = *hevc.heif;
  *out = nullptr;
  const std::unique_ptr<de265_decoder_context, DecoderFree> context(de265_new_decoder());
  if (!context)
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
  de265_image_allocation zeroed = {ZeroedPlanes, FreePlanes};
  de265_set_image_allocation_functions(context.get(), &zeroed, nullptr);
  de265_start_worker_threads(context.get(), 1);
  const std::span<const std::uint8_t> stream = hevc.stream;
  std::size_t at = 0;
  std::uint32_t length = 0;
  while (Take(stream, at, 4, length)) {  // the lengths checked as pushed
    de265_push_NAL(context.get(), stream.data() + at, static_cast<int>(length), 0, nullptr);
    at += length;
  }
  // libde265 allocates a picture as it reads its first slice's header and
  // filters the stream's last once the data is flushed: so the offsets come
  // on with the flush, after the last unit is read. (A picture before the
  // last is filtered as the next begins, without them: a stream of several
  // is no HEIF picture, and still decodes only into these planes.)
  de265_set_parameter_bool(context.get(), DE265_DECODER_PARAM_DISABLE_SAO, true);
  Image picture(nullptr, {&heif});
  bool flushed = false;
  int more = 0;
  do {
    if (!flushed && de265_get_number_of_NAL_units_pending(context.get()) == 0) {
      de265_set_parameter_bool(context.get(), DE265_DECODER_PARAM_DISABLE_SAO, false);
      de265_flush_data(context.get());
      flushed = true;
    }
    more = 0;
    if (de265_decode(context.get(), &more) != DE265_OK) break;
    const de265_image* decoded = de265_get_next_picture(context.get());
    if (decoded == nullptr) continue;
    heif_image* made = nullptr;
    heif_error e = HeifPictureOf(heif, decoded, &made);
    picture.reset(made);
    if (e.code == heif_error_Ok) e = TakeColours(heif, decoded, hevc.strict, made);
    de265_release_next_picture(context.get());
    if (e.code != heif_error_Ok) return e;
  } while (more || !flushed);
  *out = picture.release();
  return kOk;
}

constexpr heif_decoder_plugin kHevcWritten = {
    .plugin_api_version = 3,
    .get_plugin_name = HevcName,
    .init_plugin = nullptr,
    .deinit_plugin = nullptr,
    .does_support_format = HevcPriority,
    .new_decoder = HevcNew,
    .free_decoder = HevcFree,
    .push_data = HevcPush,
    .decode_image = HevcDecode,
    .set_strict_decoding = HevcStrict,
    .id_name = "monocolor-libde265",
};

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// libheif's errors in a reader's words: what is wrong with the file.
std::string ReadProblem(const heif_error& e, std::string_view label) {
  const std::string name(label);
  if (e.subcode == heif_suberror_Security_limit_exceeded)
    return name + " file beyond what we read (" + e.message + ")";
  switch (e.code) {
    case heif_error_Memory_allocation_error:
      return "out of memory";
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
      return "unsupported " + name + " feature (" + e.message + ")";
    case heif_error_Decoder_plugin_error:
      return "corrupt " + name + " image data";
    case heif_error_Invalid_input:
      if (e.subcode == heif_suberror_End_of_data) return "truncated " + name + " file";
      return "invalid " + name + " file (" + e.message + ")";
    default:
      return "cannot read the " + name + " file (" + e.message + ")";
  }
}

// The block as ImageMetadata holds it: from the TIFF header on, past the
// offset libheif's EXIF items start with (and an APP1 header some add).
void TakeExif(std::span<const std::uint8_t> block, std::vector<std::uint8_t>& exif) {
  if (block.size() < 4) return;
  const std::uint32_t offset = LoadBe32(block.data());
  if (offset > block.size() - 4) return;
  block = block.subspan(4 + offset);
  if (block.size() >= sizeof kExifHeader &&
      std::memcmp(block.data(), kExifHeader, sizeof kExifHeader) == 0)
    block = block.subspan(sizeof kExifHeader);
  if (LooksLikeExif(block)) exif.assign(block.begin(), block.end());
}

void ReadMetadata(const HeifLibrary& heif, const heif_image_handle* handle, ImageMetadata& m) {
  const heif_color_profile_type profile = heif.heif_image_handle_get_color_profile_type(handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    m.iccProfile.resize(heif.heif_image_handle_get_raw_color_profile_size(handle));
    if (heif.heif_image_handle_get_raw_color_profile(handle, m.iccProfile.data()).code !=
        heif_error_Ok)
      m.iccProfile.clear();
  }
  const int count = heif.heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
  heif.heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (const heif_item_id id : ids) {
    const std::string type = heif.heif_image_handle_get_metadata_type(handle, id);
    const std::string content = heif.heif_image_handle_get_metadata_content_type(handle, id);
    const bool exif = type == "Exif", xmp = type == "mime" && content == "application/rdf+xml";
    if (!(exif && m.exif.empty()) && !(xmp && m.xmp.empty())) continue;
    std::vector<std::uint8_t> block(heif.heif_image_handle_get_metadata_size(handle, id));
    if (heif.heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
      continue;
    if (exif) TakeExif(block, m.exif);
    if (xmp) m.xmp.assign(block.begin(), block.end());
  }
  // The file's own turns (irot, imir) are applied as it is read; the EXIF
  // orientation only repeats them, and left as it is would have the picture
  // turned twice.
  if (ExifOrientation(m.exif) != 1) SetExifOrientation(m.exif, 1);
  SetXmpOrientationToOne(m.xmp);
}

bool DecodeHeifFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                    std::string& error, int threads, std::string_view label,
                    const DecodeProgress* progress) {
  const HeifLibrary* const library = Heif(label, error);
  if (library == nullptr) return false;
  const HeifLibrary& heif = *library;
  Context context(heif.heif_context_alloc(), {&heif});
  if (!context || heif.heif_register_decoder(context.get(), &kHevcWritten).code != heif_error_Ok)
    return Fail(error, "out of memory");
  // No side longer than the whole picture may be; the area is checked below.
  heif.heif_context_set_maximum_image_size_limit(
      context.get(), static_cast<int>(std::clamp<std::uint64_t>(maxPixels, 1, INT_MAX)));
  heif_error e = heif.heif_context_read_from_memory_without_copy(context.get(), file.data(),
                                                                 file.size(), nullptr);
  if (e.subcode == heif_suberror_Security_limit_exceeded) {
    // A side alone past the limit: said as any picture too large is.
    const MetaSeen seen = MetaOf(file);
    if (!WithinPixelLimit(seen.width, seen.height, maxPixels, error)) return false;
  }
  if (e.code != heif_error_Ok) return Fail(error, ReadProblem(e, label));
  const int images = heif.heif_context_get_number_of_top_level_images(context.get());
  heif_image_handle* primary = nullptr;
  e = heif.heif_context_get_primary_image_handle(context.get(), &primary);
  const Handle handle(primary, {&heif});
  if (e.code != heif_error_Ok) return Fail(error, ReadProblem(e, label));
  const int width = heif.heif_image_handle_get_width(primary),
            height = heif.heif_image_handle_get_height(primary);
  if (width <= 0 || height <= 0)
    return Fail(error, "invalid " + std::string(label) + " image size");
  if (!WithinPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                        maxPixels, error))
    return false;
  // A picture coded larger than it is declared is refused before it is
  // decoded into that size.
  const ItemSizes sizes = CodedSizes(file);
  if (!WithinPixelLimit(sizes.canvas.width, sizes.canvas.height, maxPixels, error) ||
      !WithinPixelLimit(sizes.coded.width, sizes.coded.height, maxPixels, error))
    return false;
  // libheif decodes a grid's tiles on as many threads at once, each into
  // pictures of its own: no more of them than the limit holds.
  const std::uint64_t tile = std::max<std::uint64_t>(sizes.coded.width * sizes.coded.height, 1);
  heif.heif_context_set_max_decoding_threads(
      context.get(), static_cast<int>(std::min<std::uint64_t>(
                         static_cast<std::uint64_t>(std::max(threads - 1, 0)), maxPixels / tile)));
  // The metadata first: the picture may be refused before it is decoded.
  ReadMetadata(heif, primary, out.metadata);
  if (!TellMetadata(progress, out.metadata, error)) return false;

  const bool alpha = heif.heif_image_handle_has_alpha_channel(primary) != 0;
  const std::unique_ptr<heif_decoding_options, DecodingFree> options(
      heif.heif_decoding_options_alloc(), {&heif});
  options->convert_hdr_to_8bit = 1;
  heif_image* decodedImage = nullptr;
  e = heif.heif_decode_image(primary, &decodedImage, heif_colorspace_RGB,
                             alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                             options.get());
  const Image decoded(decodedImage, {&heif});
  if (e.code != heif_error_Ok) return Fail(error, ReadProblem(e, label));
  int stride = 0;
  const std::uint8_t* plane =
      heif.heif_image_get_plane_readonly(decodedImage, heif_channel_interleaved, &stride);
  Raster& r = out.raster;
  r.width = heif.heif_image_get_width(decodedImage, heif_channel_interleaved);
  r.height = heif.heif_image_get_height(decodedImage, heif_channel_interleaved);
  r.layout = alpha ? PixelLayout::RGBA : PixelLayout::RGB;
  r.rowsHeld = 0;
  // The turned and cropped picture is never larger than the one declared.
  if (plane == nullptr || r.width <= 0 || r.height <= 0 ||
      std::uint64_t(r.width) * std::uint64_t(r.height) > std::uint64_t(width) * height ||
      stride < r.stride())
    return Fail(error, "corrupt " + std::string(label) + " image data");
  r.pixels.resize(static_cast<std::size_t>(r.stride() * r.height));
  for (std::int32_t y = 0; y < r.height; ++y)
    std::memcpy(r.row(y), plane + static_cast<std::ptrdiff_t>(stride) * y,
                static_cast<std::size_t>(r.stride()));
  // libheif tells nothing of a grey picture but its equal channels.
  out.grey = true;
  for (std::int32_t y = 0; y < r.height && out.grey; ++y) {
    const std::uint8_t* p = r.row(y);
    for (std::int32_t x = 0; x < r.width; ++x, p += BytesPerPixel(r.layout))
      if (p[0] != p[1] || p[1] != p[2]) {
        out.grey = false;
        break;
      }
  }
  if (const int bits = heif.heif_image_handle_get_luma_bits_per_pixel(primary); bits > 8)
    out.warnings.push_back(std::to_string(bits) + "-bit channels written as 8-bit");
  if (images > 1)
    out.warnings.push_back("only the first of " + std::to_string(images) + " images is written");
  return true;
}

// x265 codes no picture with a side longer than this and the other shorter
// than kThinHevc; pictures of 32 rows or more it codes however long.
constexpr std::int32_t kLongestThinHevc = 4216, kThinHevc = 32;

struct Writer {
  static heif_error Write(heif_context*, const void* data, size_t size, void* to) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(to);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, ""};
  }
};

// The picture as libheif takes it: RGB or RGBA interleaved, or one grey
// plane (and alpha) for a grey picture.
bool ImageOf(const HeifLibrary& heif, const ImageFile& image, Image& out, std::string& error,
             std::string_view label) {
  const Raster& r = image.raster;
  const bool alpha = HasAlpha(r.layout);
  const int bytes = BytesPerPixel(r.layout);
  const bool bgr = r.layout == PixelLayout::BGR || r.layout == PixelLayout::BGRA;
  heif_image* made = nullptr;
  const heif_error e =
      image.grey ? heif.heif_image_create(r.width, r.height, heif_colorspace_monochrome,
                                          heif_chroma_monochrome, &made)
                 : heif.heif_image_create(
                       r.width, r.height, heif_colorspace_RGB,
                       alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &made);
  out.reset(made);
  if (e.code != heif_error_Ok) return Fail(error, "cannot encode " + std::string(label));
  auto plane = [&](heif_channel channel) -> std::pair<std::uint8_t*, int> {
    if (heif.heif_image_add_plane(made, channel, r.width, r.height, 8).code != heif_error_Ok)
      return {nullptr, 0};
    int stride = 0;
    std::uint8_t* p = heif.heif_image_get_plane(made, channel, &stride);
    return {p, stride};
  };
  if (image.grey) {
    const auto [grey, greyStride] = plane(heif_channel_Y);
    const auto [opacity, alphaStride] =
        alpha ? plane(heif_channel_Alpha) : std::pair<std::uint8_t*, int>{nullptr, 0};
    if (grey == nullptr || (alpha && opacity == nullptr))
      return Fail(error, "cannot encode " + std::string(label) + ": out of memory");
    for (std::int32_t y = 0; y < r.height; ++y) {
      const std::uint8_t* from = r.row(y);
      std::uint8_t* g = grey + static_cast<std::ptrdiff_t>(greyStride) * y;
      for (std::int32_t x = 0; x < r.width; ++x) g[x] = from[x * bytes + 1];
      if (alpha) {
        std::uint8_t* a = opacity + static_cast<std::ptrdiff_t>(alphaStride) * y;
        for (std::int32_t x = 0; x < r.width; ++x) a[x] = from[x * bytes + 3];
      }
    }
    return true;
  }
  const auto [to, stride] = plane(heif_channel_interleaved);
  if (to == nullptr) return Fail(error, "cannot encode " + std::string(label) + ": out of memory");
  for (std::int32_t y = 0; y < r.height; ++y) {
    const std::uint8_t* from = r.row(y);
    std::uint8_t* row = to + static_cast<std::ptrdiff_t>(stride) * y;
    std::memcpy(row, from, static_cast<std::size_t>(r.stride()));
    if (bgr)
      for (std::int32_t x = 0; x < r.width; ++x) std::swap(row[x * bytes], row[x * bytes + 2]);
  }
  return true;
}

bool EncodeHeifFile(const ImageFile& image, const EncodeOptions& options,
                    std::vector<std::uint8_t>& out, std::string& error, bool av1,
                    std::string_view label) {
  const std::string name(label);
  const Raster& r = image.raster;
  if (r.width <= 0 || r.height <= 0) return Fail(error, "image has no pixels");
  if (!av1 && std::max(r.width, r.height) > kLongestThinHevc &&
      std::min(r.width, r.height) < kThinHevc)
    return Fail(error, "too long and thin for HEIF: a side of more than " +
                           std::to_string(kLongestThinHevc) + " pixels needs the other of " +
                           std::to_string(kThinHevc) + " or more");
  const HeifLibrary* const library = Heif(label, error);
  if (library == nullptr) return false;
  const HeifLibrary& heif = *library;
  Context context(heif.heif_context_alloc(), {&heif});
  if (!context) return Fail(error, "cannot encode " + name + ": out of memory");
  heif_encoder* made = nullptr;
  heif_error e = heif.heif_context_get_encoder_for_format(
      context.get(), av1 ? heif_compression_AV1 : heif_compression_HEVC, &made);
  const std::unique_ptr<heif_encoder, EncoderRelease> encoder(made, {&heif});
  if (e.code != heif_error_Ok)
    return Fail(error, "cannot encode " + name + ": this libheif has no " + (av1 ? "AV1" : "HEVC") +
                           " encoder");
  if (options.lossless) {
    heif.heif_encoder_set_lossless(made, 1);
  } else {
    heif.heif_encoder_set_lossy_quality(made, std::clamp(options.jpegQuality, 0, 100));
  }
  // Lossless needs every colour sample, and the colours themselves rather
  // than a luma and chroma made of them.
  heif.heif_encoder_set_parameter_string(made, "chroma", options.lossless ? "444" : "420");
  // The same bytes whatever the threads: x265's rows in waves are, and so
  // are libaom's from two threads on (one alone codes otherwise).
  // The speed converters through libheif have by default, named so that a
  // newer libheif's defaults do not change the bytes.
  if (av1) {
    heif.heif_encoder_set_parameter_integer(made, "speed", 6);
    heif.heif_encoder_set_parameter_integer(made, "threads", std::clamp(options.threads, 2, 16));
  } else {
    heif.heif_encoder_set_parameter_string(made, "preset", "slow");
    heif.heif_encoder_set_parameter_string(
        made, "x265:pools", std::to_string(std::clamp(options.threads, 1, 64)).c_str());
  }

  Image picture(nullptr, {&heif});
  if (!ImageOf(heif, image, picture, error, label)) return false;
  heif_color_profile_nclx* nclx = heif.heif_nclx_color_profile_alloc();
  if (nclx == nullptr) return Fail(error, "cannot encode " + name + ": out of memory");
  if (options.lossless && !image.grey) nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
  nclx->full_range_flag = 1;
  e = heif.heif_image_set_nclx_color_profile(picture.get(), nclx);
  heif.heif_nclx_color_profile_free(nclx);
  const ImageMetadata& m = image.metadata;
  const std::vector<std::uint8_t> profile = ProfileForPixels(m.iccProfile, image.grey);
  if (e.code == heif_error_Ok && !profile.empty())
    e = heif.heif_image_set_raw_color_profile(picture.get(), "prof", profile.data(),
                                              profile.size());
  if (e.code != heif_error_Ok) return Fail(error, "cannot encode " + name + ": " + e.message);

  const std::unique_ptr<heif_encoding_options, EncodingFree> encoding(
      heif.heif_encoding_options_alloc(), {&heif});
  encoding->save_alpha_channel = 1;
  // Both boxes: the profile, and how the samples are coded (which lossless
  // needs read back as it was written).
  encoding->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
  // The EXIF orientation becomes the file's own turns, which viewers of
  // these formats follow; the EXIF then says 1, not to be turned twice.
  const int orientation = ExifOrientation(m.exif);
  encoding->image_orientation = static_cast<heif_orientation>(orientation);
  heif_image_handle* encodedHandle = nullptr;
  e = heif.heif_context_encode_image(context.get(), picture.get(), made, encoding.get(),
                                     &encodedHandle);
  const Handle handle(encodedHandle, {&heif});
  if (e.code != heif_error_Ok) return Fail(error, "cannot encode " + name + ": " + e.message);

  if (!m.exif.empty()) {
    std::vector<std::uint8_t> exif = m.exif;
    if (orientation != 1) SetExifOrientation(exif, 1);
    if (exif.size() > INT_MAX) return Fail(error, "cannot encode " + name + ": EXIF too large");
    e = heif.heif_context_add_exif_metadata(context.get(), encodedHandle, exif.data(),
                                            static_cast<int>(exif.size()));
  }
  if (e.code == heif_error_Ok && !m.xmp.empty()) {
    std::string xmp = m.xmp;
    if (orientation != 1) SetXmpOrientationToOne(xmp);
    if (xmp.size() > INT_MAX) return Fail(error, "cannot encode " + name + ": XMP too large");
    e = heif.heif_context_add_XMP_metadata(context.get(), encodedHandle, xmp.data(),
                                           static_cast<int>(xmp.size()));
  }
  if (e.code != heif_error_Ok)
    return Fail(error, "cannot encode " + name + ": cannot add the metadata (" + e.message + ")");
  out.clear();
  heif_writer writer{1, Writer::Write};
  e = heif.heif_context_write(context.get(), &writer, &out);
  if (e.code != heif_error_Ok) return Fail(error, "cannot encode " + name + ": " + e.message);
  return true;
}

constexpr std::string_view kHeifExtensions[] = {"heic", "heif", "hif"};
constexpr std::string_view kAvifExtensions[] = {"avif"};

}  // namespace

extern const Codec kHeifCodec = {
    .format = FileFormat::Heif,
    .name = "heif",
    .label = "HEIF",
    .extensions = kHeifExtensions,
    .sniff = [](std::span<const std::uint8_t> head) { return KindOf(head) == Kind::Heif; },
    .headerPixels = HeaderPixelsOf,
    .decode =
        [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
           std::string& error, DecodeProgress* progress, int threads) {
          return DecodeHeifFile(file, maxPixels, out, error, threads, "HEIF", progress);
        },
    .encode =
        [](const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
           std::string& error) {
          return EncodeHeifFile(image, options, out, error, false, "HEIF");
        },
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
    // Longer sides are written when the other is kThinHevc or more.
    .maxSide = kLongestThinHevc,
    .rowsInFlight = nullptr,
    .framesHeld = nullptr,
    .frames = false,
    .pages = false,
    .sixteenBits = false,
};

extern const Codec kAvifCodec = {
    .format = FileFormat::Avif,
    .name = "avif",
    .label = "AVIF",
    .extensions = kAvifExtensions,
    .sniff = [](std::span<const std::uint8_t> head) { return KindOf(head) == Kind::Avif; },
    .headerPixels = HeaderPixelsOf,
    .decode =
        [](std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
           std::string& error, DecodeProgress* progress, int threads) {
          return DecodeHeifFile(file, maxPixels, out, error, threads, "AVIF", progress);
        },
    .encode =
        [](const ImageFile& image, const EncodeOptions& options, std::vector<std::uint8_t>& out,
           std::string& error) { return EncodeHeifFile(image, options, out, error, true, "AVIF"); },
    .streamsRows = false,
    .alpha = true,
    .grey = true,
    .holds = {.icc = true,
              .exif = true,
              .xmp = true,
              .resolution = false,
              .text = false,
              .comments = false},
    .maxSide = 65536,
    .rowsInFlight = nullptr,
    .framesHeld = nullptr,
    .frames = false,
    .pages = false,
    .sixteenBits = false,
};

}  // namespace monocolor
