// A picture written through the codec table, for tests that read it back.
#pragma once

#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <string>
#include <vector>

namespace monocolor::testing {

// The file image makes in format, failing the test where it cannot be made.
inline std::vector<std::uint8_t> Encoded(const ImageFile& image, FileFormat format,
                                         const EncodeOptions& options = {}) {
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_TRUE(EncodeImageFile(image, format, options, out, error)) << error;
  return out;
}

}  // namespace monocolor::testing
