// A decode in a test: its outcome for the tests that look at failures, or
// the picture of a file that must decode, its failure the test's.
#pragma once

#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace monocolor::testing {

struct Decoded {
  bool ok = false;
  std::string error;
  ImageFile image;
};

inline Decoded Decode(const std::vector<std::uint8_t>& file, std::uint64_t maxPixels,
                      int threads = 1) {
  Decoded d;
  d.ok = DecodeImageFile(file, maxPixels, d.image, d.error, nullptr, threads);
  return d;
}

// name, when given, heads the failure's message.
inline ImageFile DecodedPicture(const std::vector<std::uint8_t>& file, std::uint64_t maxPixels,
                                std::string_view name = {}) {
  ImageFile image;
  std::string error;
  EXPECT_TRUE(DecodeImageFile(file, maxPixels, image, error)) << name << ": " << error;
  return image;
}

}  // namespace monocolor::testing
