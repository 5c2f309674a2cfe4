// A decode whole and row by row, which must give the same: acceptance or the
// error, warnings, pixels and all of the metadata.
#pragma once

#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <string>
#include <vector>

#include "decoded.h"

namespace monocolor::testing {

// What the whole decode gives, the row-by-row one, through a ring of the
// fewest rows the decoder allows, checked against it.
inline Decoded DecodeBothWays(const std::vector<std::uint8_t>& file, std::uint64_t maxPixels,
                              int threads = 1) {
  Decoded whole;
  whole.ok = DecodeImageFile(file, maxPixels, whole.image, whole.error, nullptr, threads);
  ImageFile rows;
  std::string error;
  std::vector<std::uint8_t> told;
  std::int32_t done = 0;
  DecodeProgress progress;
  progress.rows = [&](std::int32_t upTo) {
    Raster& r = rows.raster;
    if (upTo == 0) r.rowsHeld = progress.rowsAtOnce + 1;
    for (; done < upTo; ++done) told.insert(told.end(), r.row(done), r.row(done) + r.stride());
  };
  const bool ok = DecodeImageFile(file, maxPixels, rows, error, &progress, threads);
  EXPECT_EQ(ok, whole.ok);
  EXPECT_EQ(error, whole.error);
  EXPECT_EQ(rows.warnings, whole.image.warnings);
  if (ok && whole.ok) {
    EXPECT_EQ(done > 0 ? told : rows.raster.pixels, whole.image.raster.pixels);
    EXPECT_TRUE((progress.metadataAfterPixels ? progress.after : rows.metadata) ==
                whole.image.metadata);
  }
  return whole;
}

}  // namespace monocolor::testing
