/*
 * Sits between callers and the codecs: it picks a codec by format, checks what that codec can
 * take, and passes the work on. Decoding wraps the caller's progress in one of its own, so that
 * metadata is completed before the caller hears of rows. Encoding refuses unsuitable depths and
 * waits for rows where the codec cannot stream them.
 */
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/metadata.h>

#include <algorithm>

#include "metadata_text.h"

namespace monocolor {

std::vector<std::string> LeftOutOf(const ImageMetadata& m, FileFormat format) {
  const MetadataHeld& holds = CodecOf(format).holds;
  std::vector<std::string> out;
  if (!holds.icc && !m.iccProfile.empty()) out.push_back("the ICC profile");
  if (!holds.exif && !m.exif.empty()) out.push_back("the EXIF");
  // An exifBytes of 0 means no limit is checked here.
  if (holds.exif && holds.exifBytes != 0 && m.exif.size() > holds.exifBytes)
    out.push_back("EXIF of " + std::to_string(m.exif.size()) + " bytes (" +
                  std::string(CodecOf(format).label) + " holds " + std::to_string(holds.exifBytes) +
                  ")");
  if (!holds.xmp && !m.xmp.empty()) out.push_back("the XMP");
  const bool resolution = m.xPixelsPerMetre > 0 && m.yPixelsPerMetre > 0;
  double x, y;
  // The resolution is not reported as lost when the format keeps EXIF and that EXIF states one.
  if (!holds.resolution && resolution && !(holds.exif && ExifResolution(m.exif, x, y)))
    out.push_back("the resolution");
  std::size_t text = 0, comments = m.comments.size();
  // Text under the comment keyword counts as a comment: two comments and one such entry give "3
  // comments".
  for (const auto& [keyword, value] : m.text) ++(keyword == kCommentKeyword ? comments : text);
  auto count = [](std::size_t n, const char* one) {
    return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
  };
  if (!holds.text && text > 0) out.push_back(count(text, "text chunk"));
  if (!holds.comments && comments > 0) out.push_back(count(comments, "comment"));
  return out;
}

bool DecodeImageFile(std::span<const std::uint8_t> file, std::uint64_t maxPixels, ImageFile& out,
                     std::string& error, DecodeProgress* progress, int threads) {
  const std::optional<FileFormat> format = DetectFormat(file);
  if (!format) {
    error = "not a " + FormatList() + " file";
    return false;
  }
  out.format = *format;
  // Clears what an earlier decode into the same out may have left.
  out.metadata = {};
  out.grey = false;
  out.warnings.clear();
  out.raster.depth = 8;
  out.pages.clear();
  // Camera JPEGs, and WebP, which has no place for it, state the resolution
  // in EXIF only. Filled in before anyone is told of rows: from then on the
  // metadata is read on other threads.
  auto complete = [](ImageMetadata& m) {
    if (!(m.xPixelsPerMetre > 0 && m.yPixelsPerMetre > 0) && !m.exif.empty())
      ExifResolution(m.exif, m.xPixelsPerMetre, m.yPixelsPerMetre);
  };
  bool told = false;
  DecodeProgress inner;
  // What the decoder knows by rows(0) is the caller's then.
  auto pass = [&] {
    progress->rowsAtOnce = inner.rowsAtOnce;
    if (!inner.metadataAfterPixels) return;
    progress->metadataAfterPixels = true;
    progress->after = std::move(inner.after);
    complete(progress->after);
  };
  if (progress != nullptr) {
    inner.rowsAtOnce = progress->rowsAtOnce;
    inner.maxPixelsTold = progress->maxPixelsTold;
    inner.sixteenBits = progress->sixteenBits;
    inner.metadataRead = progress->metadataRead;
    inner.passed = progress->passed;
    inner.rows = [&](std::int32_t rows) {
      if (rows == 0) {
        complete(out.metadata);
        pass();
        told = true;
      }
      progress->rows(rows);
      if (rows == 0) {
        // The caller answers during rows(0), so its refusal and row count are copied back for the
        // decoder. The count can only grow: with 16 from the decoder, a caller's 64 gives 64, but
        // 8 leaves 16.
        inner.refusal = progress->refusal;
        inner.rowsAtOnce = std::max(inner.rowsAtOnce, progress->rowsAtOnce);
      }
    };
  }
  DecodeProgress* const tell = progress != nullptr ? &inner : nullptr;
  if (!CodecOf(*format).decode(file, maxPixels, out, error, tell, threads)) return false;
  // A decoder that never reported rows(0) has its metadata completed and handed over here instead.
  if (!told) {
    complete(out.metadata);
    if (progress != nullptr) pass();
  }
  for (ImageFile& page : out.pages) complete(page.metadata);
  return true;
}

bool EncodeImageFile(const ImageFile& image, FileFormat format, const EncodeOptions& options,
                     std::vector<std::uint8_t>& out, std::string& error) {
  // Checked before the wait below, so a depth the format cannot hold is refused without waiting
  // for rows.
  if (image.raster.depth != 8 && !CodecOf(format).sixteenBits) {
    error = std::string(CodecOf(format).label) + " files hold 8 bits a channel, not " +
            std::to_string(image.raster.depth);
    return false;
  }
  // An encoder that does not stream needs the full height first; one that does is called at once,
  // with rows perhaps still to come.
  if (options.rows != nullptr && !CodecOf(format).streamsRows &&
      !options.rows->WaitFor(image.raster.height)) {
    error = "the image was not read to its end";
    return false;
  }
  return CodecOf(format).encode(image, options, out, error);
}

}  // namespace monocolor
