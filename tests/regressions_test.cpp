// The files under fuzz/regressions, each decoded at the pixel limit its line
// in fuzz/regressions/MANIFEST gives and held to the outcome the line gives:
// refused with its error, decoded with its one warning, or decoded clean; a
// decode whole and row by row alike. Every file there has a line.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "decode_both_ways.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;

const fs::path kRegressions = MONOCOLOR_REGRESSIONS;

// A line: NAME MAX-PIXELS OUTCOME, the outcome "ok", "error: TEXT" or
// "warning: TEXT"; a file checked at two limits has a line for each.
struct Expected {
  std::string name;
  std::uint64_t maxPixels = 0;
  std::string error, warning;
  int line = 0;
};

std::vector<Expected> Manifest() {
  std::ifstream in(kRegressions / "MANIFEST");
  EXPECT_TRUE(in) << kRegressions / "MANIFEST"
                  << ": cannot be read";
  std::vector<Expected> lines;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    Expected e;
    e.line = number;
    std::istringstream fields(text);
    std::string outcome;
    fields >> e.name >> e.maxPixels >> std::ws;
    std::getline(fields, outcome);
    if (outcome.starts_with("error: "))
      e.error = outcome.substr(7);
    else if (outcome.starts_with("warning: "))
      e.warning = outcome.substr(9);
    else
      EXPECT_EQ(outcome, "ok") << "MANIFEST line " << number << ": " << text;
    EXPECT_GT(e.maxPixels, 0u) << "MANIFEST line " << number << ": " << text;
    lines.push_back(e);
  }
  return lines;
}

TEST(Regressions, EachFileHasTheOutcomeItsManifestLineGives) {
  const std::vector<Expected> lines = Manifest();
  EXPECT_GT(lines.size(), 40u);
  for (const Expected& e : lines) {
    SCOPED_TRACE("MANIFEST line " + std::to_string(e.line) + ": " + e.name);
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(ReadFile(kRegressions / e.name, file, error)) << error;
    const testing::Decoded d = testing::DecodeBothWays(file, e.maxPixels);
    // On several threads, as the command decodes: the same outcome.
    const testing::Decoded threaded = testing::DecodeBothWays(file, e.maxPixels, 3);
    EXPECT_EQ(threaded.ok, d.ok);
    EXPECT_EQ(threaded.error, d.error);
    if (d.ok && threaded.ok) {
      EXPECT_TRUE(threaded.image.raster.pixels == d.image.raster.pixels);
    }
    EXPECT_EQ(d.ok, e.error.empty());
    EXPECT_EQ(d.error, e.error);
    if (!d.ok) continue;
    const std::vector<std::string> warnings =
        e.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{e.warning};
    EXPECT_EQ(d.image.warnings, warnings);
  }
}

TEST(Regressions, EveryFileIsInTheManifest) {
  std::set<std::string> listed;
  for (const Expected& e : Manifest()) {
    EXPECT_TRUE(fs::is_regular_file(kRegressions / e.name)) << e.name << ": listed, not there";
    listed.insert(e.name);
  }
  for (const auto& entry : fs::directory_iterator(kRegressions)) {
    const std::string name = entry.path().filename();
    if (name != "MANIFEST") {
      EXPECT_TRUE(listed.contains(name)) << name << ": not in MANIFEST";
    }
  }
}

}  // namespace
}  // namespace monocolor
