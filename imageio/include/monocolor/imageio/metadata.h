// What the command does to metadata besides carrying it: turning pictures the
// way their EXIF orientation says, keeping the EXIF true to the picture
// written, and stripping.
#pragma once

#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// Sets the XMP's tiff:Orientation, where it has one, to 1.
void SetXmpOrientationToOne(std::string& xmp);

// Rewrites the EXIF thumbnail as the picture itself is rewritten: decoded,
// turned as orientation says (1: as stored), passed to recolour, and stored
// again as a JPEG. A thumbnail that cannot be redone (not a JPEG, unreadable,
// or recolour returns false) is dropped, with its IFD1 entries. Nothing
// happens to a block libexif cannot read or that has no thumbnail.
void RedoExifThumbnail(std::vector<std::uint8_t>& exif, int orientation,
                       const std::function<bool(Raster&)>& recolour);

// Sets PixelXDimension and PixelYDimension to width and height where the
// block has them (leaves a block without them, or one libexif cannot read,
// as it is).
void SetExifPixelDimensions(std::vector<std::uint8_t>& exif, std::int32_t width,
                            std::int32_t height);

// Makes every statement of the picture's size in metadata say width and
// height: EXIF's PixelXDimension and PixelYDimension, the XMP's
// exif:PixelXDimension, exif:PixelYDimension, tiff:ImageWidth and
// tiff:ImageLength, and text chunks that repeat the EXIF. Only those the
// metadata has are set; none is added.
void SetPixelDimensions(ImageMetadata& metadata, std::int32_t width, std::int32_t height);

// The picture as it is meant to be seen when its EXIF orientation is
// orientation: mirrored, turned, or both.
Raster Oriented(const Raster& raster, int orientation);

// Turns the pixels as the EXIF orientation says and sets it to 1 (in the XMP
// too), the resolution and the EXIF pixel dimensions following the axes.
void AutoOrient(ImageFile& image);

// Everything but the colour profile goes.
void StripMetadata(ImageMetadata& metadata);

// What the command leaves in each file it writes, so that it knows the file
// again: the map it applied, in the command's own words, as XMP properties
// of its namespace (monocolor:Map, monocolor:Strength).
inline constexpr std::string_view kMarkNamespace = "urn:monocolor:1.0/";
struct RecolourMark {
  std::string map;                   // as --stops takes it: "0:#201040,255:#FFE0A0"
  std::string strength;              // as --strength takes it: "100"
  std::string interpolate = "srgb";  // as --interpolate takes it
  // Left out of the packet when as here: as --blend takes it, and whether
  // --dither and --equalize were given.
  std::string blend = "normal";
  bool dither = false;
  bool equalize = false;

  bool operator==(const RecolourMark&) const = default;
};

// "monocolor 0.1.0": the EXIF Software of what the command writes.
std::string_view MarkSoftware();

// Puts the mark in the packet, in a description of its own before the end
// of its rdf:RDF, in place of any mark it held (a toolkit's rewriting of one
// too); an empty packet becomes one holding the mark alone. False, the
// packet as it was, when it has no rdf:RDF to hold it.
bool SetXmpMark(std::string& xmp, const RecolourMark& mark);
// The mark the packet holds, if it holds one.
std::optional<RecolourMark> XmpMark(std::string_view xmp);
// Takes the mark out of the packet, and the description that held it when
// nothing else is left of it; a packet SetXmpMark made from nothing becomes
// empty again.
void RemoveXmpMark(std::string& xmp);

// Sets IFD0's Software to software, making a block of it alone where there
// is none. False, the block as it was, when libexif cannot read the block,
// which it reads only as far as a JPEG segment holds, or the block would
// outgrow that.
bool SetExifSoftware(std::vector<std::uint8_t>& exif, std::string_view software);
// IFD0's Software; empty when it has none.
std::string ExifSoftware(std::span<const std::uint8_t> exif);

}  // namespace monocolor
