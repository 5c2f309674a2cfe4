// What the photo tests share: byte helpers, profiles, and encoding and
// decoding in memory; the command they run is command.h's.
#pragma once

#include <gtest/gtest.h>
#include <lcms2.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/two_tone_pass.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "encoded.h"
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

// Display P3, as phones tag their photos: P3's primaries, D65, sRGB's curve.
inline Bytes DisplayP3Profile() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Bytes bytes = SavedProfile(cmsCreateRGBProfile(&d65, &p3, curves));
  cmsFreeToneCurve(curve);
  return bytes;
}

// How a pixel of a picture with profile shows, in sRGB.
inline Rgba ShownInSrgb(Rgba p, const Bytes& profile) {
  cmsHPROFILE from =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t =
      cmsCreateTransform(from, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  const std::uint8_t in[3] = {p.r, p.g, p.b};
  std::uint8_t out[3];
  cmsDoTransform(t, in, out, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(from);
  return {out[0], out[1], out[2]};
}

// The largest difference of a channel.
inline int Distance(Rgba a, Rgba b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

inline ImageFile DecodeBytes(const Bytes& bytes) {
  ImageFile image;
  std::string error;
  EXPECT_TRUE(DecodeImageFile(bytes, 1u << 30, image, error)) << error;
  return image;
}

}  // namespace monocolor::testing
