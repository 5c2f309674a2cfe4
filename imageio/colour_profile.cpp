#include "colour_profile.h"

#include <lcms2.h>
#include <monocolor/imageio/colour_space.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace monocolor {
namespace {

struct ProfileClose {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileClose>;
struct TransformDelete {
  void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDelete>;
struct CurveFree {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};

Profile Open(std::span<const std::uint8_t> profile) {
  if (profile.empty()) return nullptr;
  return Profile(
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
}

std::vector<std::uint8_t> Saved(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> out(size);
  if (!cmsSaveProfileToMem(profile, out.data(), &size)) return {};
  return out;
}

}  // namespace

std::vector<std::uint8_t> ProfileForPixels(std::span<const std::uint8_t> profile, bool grey) {
  if (profile.empty()) return {};
  const Profile in = Open(profile);
  // One lcms2 cannot read is most likely RGB, as most are.
  if (!in) return grey ? std::vector<std::uint8_t>{} : std::vector(profile.begin(), profile.end());
  const cmsColorSpaceSignature space = cmsGetColorSpace(in.get());
  if (space == (grey ? cmsSigGrayData : cmsSigRgbData)) return {profile.begin(), profile.end()};
  if (space != cmsSigGrayData && space != cmsSigRgbData) return {};

  // The luminance of each neutral level, relative to the profile's white.
  const Profile xyz(cmsCreateXYZProfile());
  const bool fromGrey = space == cmsSigGrayData;
  const Transform toXyz(cmsCreateTransform(in.get(), fromGrey ? TYPE_GRAY_8 : TYPE_RGB_8, xyz.get(),
                                           TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!toXyz) return {};
  std::uint8_t ramp[256 * 3];
  const int channels = fromGrey ? 1 : 3;
  for (int v = 0; v < 256; ++v) std::fill_n(ramp + channels * v, channels, std::uint8_t(v));
  cmsCIEXYZ measured[256];
  cmsDoTransform(toXyz.get(), ramp, measured, 256);
  float luminance[256];
  for (int v = 0; v < 256; ++v)
    luminance[v] = std::clamp(static_cast<float>(measured[v].Y), v ? luminance[v - 1] : 0.f, 1.f);
  const std::unique_ptr<cmsToneCurve, CurveFree> curve(
      cmsBuildTabulatedToneCurveFloat(nullptr, 256, luminance));
  if (!curve) return {};

  Profile out;
  if (grey) {
    out.reset(cmsCreateGrayProfile(cmsD50_xyY(), curve.get()));
  } else {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE srgb = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    out.reset(cmsCreateRGBProfile(&d65, &srgb, curves));
  }
  if (!out) return {};
  std::vector<std::uint8_t> saved = Saved(out.get());
  // The same file from the same input: lcms2 dates the profile now; give it
  // the date of the one it comes from, and no profile ID, which then needs no
  // recomputing.
  constexpr std::size_t kDate = 24, kDateSize = 12, kId = 84, kIdSize = 16;
  if (saved.size() >= 128 && profile.size() >= 128) {
    std::copy_n(profile.begin() + kDate, kDateSize, saved.begin() + kDate);
    std::fill_n(saved.begin() + kId, kIdSize, 0);
  }
  return saved;
}

bool IsCmykProfile(std::span<const std::uint8_t> profile) {
  const Profile p = Open(profile);
  return p && cmsGetColorSpace(p.get()) == cmsSigCmykData;
}

void CmykToRgbInPlace(std::uint8_t* pixels, std::int32_t width, std::int32_t height, bool inverted,
                      std::span<const std::uint8_t> profile) {
  Transform transform;
  if (const Profile in = Open(profile); in && cmsGetColorSpace(in.get()) == cmsSigCmykData) {
    const Profile srgb(cmsCreate_sRGBProfile());
    // What print work is proofed on screen with: relative colorimetric, black
    // points matched.
    transform.reset(cmsCreateTransform(in.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                       srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION));
  }
  // Row y of RGB ends before row y + 1 of CMYK starts, but overlaps row y.
  const auto w = static_cast<std::size_t>(width);
  std::vector<std::uint8_t> row(4 * w);
  for (std::int32_t y = 0; y < height; ++y) {
    std::copy_n(pixels + 4 * w * static_cast<std::size_t>(y), 4 * w, row.begin());
    std::uint8_t* rgb = pixels + 3 * w * static_cast<std::size_t>(y);
    if (transform) {
      cmsDoTransform(transform.get(), row.data(), rgb, static_cast<cmsUInt32Number>(w));
      continue;
    }
    for (const std::uint8_t* cmyk = row.data(); cmyk < row.data() + row.size(); cmyk += 4) {
      // What is left of white under each ink and the black.
      const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned left = inverted ? cmyk[c] : 255u - cmyk[c];
        *rgb++ = static_cast<std::uint8_t>((left * k + 127) / 255);
      }
    }
  }
}

void SrgbColoursIntoProfile(std::span<Rgb> colours, std::span<const std::uint8_t> profile) {
  const Profile into = Open(profile);
  if (!into || cmsGetColorSpace(into.get()) != cmsSigRgbData) return;
  const Profile srgb(cmsCreate_sRGBProfile());
  const Transform transform(cmsCreateTransform(srgb.get(), TYPE_RGB_8, into.get(), TYPE_RGB_8,
                                               INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!transform) return;
  // A profile that gives a grid of colours back as they are, but for the
  // rounding of its tables, is sRGB's.
  std::uint8_t grid[5 * 5 * 5][3], mapped[5 * 5 * 5][3];
  for (int i = 0; i < 125; ++i) {
    grid[i][0] = static_cast<std::uint8_t>(std::min(255, 64 * (i % 5)));
    grid[i][1] = static_cast<std::uint8_t>(std::min(255, 64 * (i / 5 % 5)));
    grid[i][2] = static_cast<std::uint8_t>(std::min(255, 64 * (i / 25)));
  }
  cmsDoTransform(transform.get(), grid, mapped, 125);
  if (std::equal(&grid[0][0], &grid[0][0] + sizeof grid, &mapped[0][0],
                 [](int a, int b) { return std::abs(a - b) <= 1; }))
    return;
  for (Rgb& c : colours) {
    const std::uint8_t in[3] = {c.r, c.g, c.b};
    std::uint8_t out[3];
    cmsDoTransform(transform.get(), in, out, 1);
    // A grey is neutral in every space; rounding must not tint it.
    if (in[0] == in[1] && in[1] == in[2]) out[0] = out[2] = out[1];
    c = {out[0], out[1], out[2]};
  }
}

}  // namespace monocolor
