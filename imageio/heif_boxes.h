// The boxes of a HEIF or AVIF file read before libheif: which of the two a
// file is, its primary picture's size, and the sizes its coded pictures'
// own parameter sets and sequence headers give, since the decoders allocate
// by those. Private to imageio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace monocolor::heif_boxes {

enum class Kind { None, Heif, Avif };

// What of the meta box tells which codec the pictures are in and the
// primary picture's size.
struct MetaSeen {
  bool av1 = false, hevc = false;       // items of the type, any of them
  std::uint32_t width = 0, height = 0;  // the primary item's, 0 when unknown
};

// Reads n bytes big-endian at at, moving past them; false past the end.
bool Take(std::span<const std::uint8_t> body, std::size_t& at, std::size_t n, std::uint32_t& v);

// The meta box's codecs and primary picture's size, among the boxes of head.
MetaSeen MetaOf(std::span<const std::uint8_t> head);

// By the file type box's brands; a file of only the general brands (mif1,
// msf1) is AVIF when its pictures are AV1, as far as the bytes show.
Kind KindOf(std::span<const std::uint8_t> head);

struct Size {
  std::uint64_t width = 0, height = 0;
};

// The largest picture any item of the file codes (tiles, alpha and
// thumbnails too) and the largest it is made up into (grids, overlays), by
// their parameter sets in the item properties and in the items' data.
struct ItemSizes {
  Size coded;   // the largest picture coded: a tile, alpha, a thumbnail
  Size canvas;  // the largest grid or overlay
};

// By the boxes of file, as far as it holds them.
ItemSizes CodedSizes(std::span<const std::uint8_t> file);

// The most pixels the boxes in head declare: the primary picture's, or a
// grid, overlay or coded picture larger, which is what libheif allocates.
std::uint64_t HeaderPixelsOf(std::span<const std::uint8_t> head);

}  // namespace monocolor::heif_boxes
