// libFuzzer target for one codec of the table, named by MONOCOLOR_FUZZ_FORMAT
// ("png"): whatever the bytes, decoding must fail cleanly or give an image
// that the filter then recolours and the codec writes back.
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>
#include <monocolor/two_tone_16.h>
#include <monocolor/two_tone_image.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

// Large enough for every interesting header, small enough to stay fast.
constexpr std::uint64_t kMaxPixels = 1u << 22;

const monocolor::Codec& TheCodec() {
  return monocolor::CodecOf(*monocolor::FormatOfName(MONOCOLOR_FUZZ_FORMAT));
}

bool Decode(std::span<const std::uint8_t> bytes, monocolor::ImageFile& image, std::string& error,
            monocolor::DecodeProgress* progress = nullptr, int threads = 1) {
  image.format = TheCodec().format;
  return TheCodec().decode(bytes, kMaxPixels, image, error, progress, threads);
}

// Threads never change what a decoder gives: the pixels of every page, or
// the error.
void CheckThreads(std::span<const std::uint8_t> bytes, bool decoded, const std::string& error,
                  const monocolor::ImageFile& one) {
  monocolor::ImageFile image;
  std::string problem;
  if (Decode(bytes, image, problem, nullptr, 3) != decoded) __builtin_trap();
  if (!decoded && problem != error) __builtin_trap();
  // A damaged HEIF too: the samples libde265 leaves unwritten are zero, never
  // what the heap held (the regression heif-hevc-slice-ending-inside-its-
  // first-block.heic).
  if (decoded && image.raster.pixels != one.raster.pixels) __builtin_trap();
  if (decoded && image.pages.size() != one.pages.size()) __builtin_trap();
  for (std::size_t i = 0; decoded && i < one.pages.size(); ++i)
    if (image.pages[i].raster.pixels != one.pages[i].raster.pixels) __builtin_trap();
}

// The bytes as the command reads a file: mapped from one (a memfd), the
// pages of every span the decoder tells it passed dropped at once, to be
// read again from the file should the decoder read them again.
class MappedFile {
 public:
  explicit MappedFile(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    bool written = true;
    for (std::size_t at = 0; written && at < size_;) {
      const ssize_t n = ::write(fd, bytes.data() + at, size_ - at);
      written = n > 0;
      at += written ? static_cast<std::size_t>(n) : 0;
    }
    void* mapped =
        written && size_ > 0 ? ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (mapped != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(mapped);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  bool mapped() const { return data_ != nullptr; }
  std::span<const std::uint8_t> span() const { return {data_, size_}; }
  // A span of the file, or a trap: a decoder tells only of its own bytes.
  void Passed(std::span<const std::uint8_t> passed) const {
    if (passed.empty() || passed.data() < data_ || passed.size() > size_ ||
        passed.data() - data_ > static_cast<std::ptrdiff_t>(size_ - passed.size()))
      __builtin_trap();
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(passed.data()) + page - 1) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(passed.data()) + passed.size()) / page * page;
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

// Decoding row by row, telling of the rows into a ring of the last few,
// from the bytes mapped as the command maps a file and let go as they are
// passed, must accept and refuse what the whole decode does, tell the rows
// in order, and give the same image.
void CheckRowByRow(std::span<const std::uint8_t> bytes, bool decoded,
                   const monocolor::ImageFile& whole) {
  monocolor::ImageFile image;
  std::string error;
  std::int32_t told = -1;
  std::vector<std::uint8_t> rows;
  const MappedFile file(bytes);
  if (file.mapped()) bytes = file.span();
  monocolor::DecodeProgress progress;
  if (file.mapped())
    progress.passed = [&](std::span<const std::uint8_t> passed) { file.Passed(passed); };
  progress.rows = [&](std::int32_t upTo) {
    if (upTo < 0 || upTo <= told || (told < 0 && upTo != 0)) __builtin_trap();
    monocolor::Raster& r = image.raster;
    if (upTo == 0) r.rowsHeld = progress.rowsAtOnce + 1;
    for (std::int32_t y = std::max(told, 0); y < upTo; ++y)
      rows.insert(rows.end(), r.row(y), r.row(y) + r.stride());
    told = upTo;
  };
  const bool ok = Decode(bytes, image, error, &progress);
  if (ok != decoded) __builtin_trap();
  if (!ok) return;
  if (told >= 0 && told != image.raster.height) __builtin_trap();
  if ((told >= 0 ? rows : image.raster.pixels) != whole.raster.pixels) __builtin_trap();
  const monocolor::ImageMetadata& all =
      progress.metadataAfterPixels ? progress.after : image.metadata;
  if (!(all == whole.metadata)) __builtin_trap();
  if (image.warnings != whole.warnings) __builtin_trap();
}

// Kept 16-bit, a PNG is the one made 8-bit but for the low bytes: its high
// bytes are the 8-bit picture's (a TIFF's are rounded, its alpha undone at
// 16 bits). Then it is recoloured at 16 bits and written back.
void CheckSixteenBits(std::span<const std::uint8_t> bytes, bool decoded,
                      const monocolor::ImageFile& eight) {
  if (!TheCodec().sixteenBits) return;
  monocolor::ImageFile image;
  std::string error;
  monocolor::DecodeProgress progress;
  progress.rows = [](std::int32_t) {};
  progress.sixteenBits = true;
  if (Decode(bytes, image, error, &progress) != decoded) __builtin_trap();
  monocolor::Raster& r = image.raster;
  if (!decoded || r.depth != 16) return;
  if (r.pixels.size() != static_cast<std::size_t>(r.stride() * r.height) ||
      r.pixels.size() != 2 * eight.raster.pixels.size())
    __builtin_trap();
  auto* samples = reinterpret_cast<std::uint16_t*>(r.pixels.data());
  for (std::size_t i = 0; i < eight.raster.pixels.size(); ++i)
    if (image.format == monocolor::FileFormat::Png &&
        monocolor::Narrow(samples[i]) != eight.raster.pixels[i])
      __builtin_trap();
  if (!monocolor::ToneMapImage16(
          {samples, r.width, r.height, r.stride() / 2, r.layout},
          monocolor::TwoToneMap(monocolor::RgbFromHex(0xFFE0A0), monocolor::RgbFromHex(0x201040))))
    __builtin_trap();
  std::vector<std::uint8_t> encoded;
  if (r.pixels.size() <= (1u << 17) &&
      !monocolor::EncodeImageFile(image, image.format, {}, encoded, error)) {
    std::fprintf(stderr, "cannot write back the 16-bit picture read: %s\n", error.c_str());
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  monocolor::ImageFile image;
  std::string error;
  const bool decoded = Decode({data, size}, image, error);
  if (TheCodec().streamsRows) CheckRowByRow({data, size}, decoded, image);
  CheckThreads({data, size}, decoded, error, image);
  CheckSixteenBits({data, size}, decoded, image);
  if (!decoded) return 0;
  monocolor::Raster& r = image.raster;
  if (r.pixels.size() != static_cast<std::size_t>(r.stride() * r.height)) __builtin_trap();
  const monocolor::ImageView view{r.pixels.data(), r.width, r.height, r.stride(), r.layout};
  if (!monocolor::MonoColorImage(view, monocolor::RgbFromHex(0xFFE0A0),
                                 monocolor::RgbFromHex(0x201040)))
    __builtin_trap();
  // The metadata as the command treats it: turned, then written back, which
  // must work for whatever was read. Small images only, to stay fast.
  // A picture wider than its format writes (a lossless WebP may be 16384
  // wide, its encoder takes 16383) is refused in one line, which is sound.
  monocolor::AutoOrient(image);
  // The command's mark on whatever packet was read: once set, it is known.
  if (monocolor::SetXmpMark(image.metadata.xmp, {"0:#401020,255:#A0E0FF", "100"}) &&
      !monocolor::XmpMark(image.metadata.xmp))
    __builtin_trap();
  monocolor::SetExifSoftware(image.metadata.exif, monocolor::MarkSoftware());
  const std::int32_t most = monocolor::CodecOf(image.format).maxSide;
  const bool fits = r.width <= most && r.height <= most;
  std::vector<std::uint8_t> encoded;
  if (r.pixels.size() <= (1u << 16) &&
      !monocolor::EncodeImageFile(image, image.format, {}, encoded, error) &&
      (fits || error.empty() || error.find('\n') != std::string::npos)) {
    std::fprintf(stderr, "cannot write back what was read: %s\n", error.c_str());
    __builtin_trap();
  }
  return 0;
}
