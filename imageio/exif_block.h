// EXIF blocks through libexif. Private to imageio.
#pragma once

#include <libexif/exif-data.h>
#include <monocolor/imageio/image_file.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace monocolor {

struct ExifDataUnref {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifDataUnref>;

// The block (from its byte-order mark on) as libexif reads it, every tag kept
// as it is, since the block goes on to the output; null when there is none.
ExifPtr LoadExif(std::span<const std::uint8_t> exif);

// The block libexif holds, written out as ImageMetadata holds it; false, exif
// as it was, when libexif cannot write it.
bool SaveExif(ExifData* data, std::vector<std::uint8_t>& exif);

// An entry of format and count added to content, its data allocated in mem
// (libexif's default allocator, as the entries of a loaded block are) for the
// caller to fill; null, nothing added, when it cannot be made.
unsigned char* AddExifEntry(ExifContent* content, ExifMem* mem, ExifTag tag, ExifFormat format,
                            std::size_t count);

}  // namespace monocolor
