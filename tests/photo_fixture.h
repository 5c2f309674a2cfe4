// What the photo tests share: byte helpers, profiles, and encoding and
// decoding in memory; the command they run is command.h's.
#pragma once

#include <gtest/gtest.h>
#include <lcms2.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/two_tone_pass.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "pixels.h"
#include "temp_dir.h"

namespace monocolor::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::pair<std::string, std::string>>;

inline Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

inline void Put16(Bytes& b, unsigned v, bool big) {
  big ? b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)})
      : b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
inline void Put32(Bytes& b, std::uint32_t v, bool big) {
  Put16(b, big ? v >> 16 : v & 0xFFFF, big);
  Put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// The bytes of an lcms2 profile, which it then closes.
inline Bytes SavedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// One sRGB profile for every use: lcms2 dates each it makes.
inline const Bytes& SrgbProfile() {
  static const Bytes saved = SavedProfile(cmsCreate_sRGBProfile());
  return saved;
}

inline Bytes Encoded(const ImageFile& image, FileFormat format) {
  Bytes out;
  std::string error;
  EXPECT_TRUE(EncodeImageFile(image, format, {}, out, error)) << error;
  return out;
}

inline ImageFile DecodeBytes(const Bytes& bytes) {
  ImageFile image;
  std::string error;
  EXPECT_TRUE(DecodeImageFile(bytes, 1u << 30, image, error)) << error;
  return image;
}

}  // namespace monocolor::testing
