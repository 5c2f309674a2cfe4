// What the command does to metadata besides carrying it: turning pictures the
// way their EXIF orientation says, and stripping.
#pragma once

#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <span>
#include <vector>

namespace monocolor {

// The EXIF orientation, 1 to 8 (1: as stored); 1 when the block has none or
// cannot be read. exif as ImageMetadata holds it.
int ExifOrientation(std::span<const std::uint8_t> exif);

// The resolution the EXIF block states (XResolution and YResolution in its
// ResolutionUnit), in pixels per metre; false when it states none.
bool ExifResolution(std::span<const std::uint8_t> exif, double& xPerMetre, double& yPerMetre);

// Rewrites the block with its orientation set (1 to 8); false, the block as
// it was, when libexif cannot read it or it has no orientation.
bool SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation);

// The picture as it is meant to be seen when its EXIF orientation is
// orientation: mirrored, turned, or both.
Raster Oriented(const Raster& raster, int orientation);

// Turns the pixels as the EXIF orientation says and sets it to 1 (in the XMP
// too), the resolution following the axes.
void AutoOrient(ImageFile& image);

// Everything but the colour profile goes.
void StripMetadata(ImageMetadata& metadata);

}  // namespace monocolor
