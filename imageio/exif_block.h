// EXIF blocks through libexif. Private to imageio.
#pragma once

#include <libexif/exif-data.h>

#include <cstdint>
#include <memory>
#include <span>

namespace monocolor {

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// The block (from its byte-order mark on) as libexif reads it, every tag kept
// as it is, since the block goes on to the output; null when there is none.
ExifPtr LoadExif(std::span<const std::uint8_t> exif);

}  // namespace monocolor
