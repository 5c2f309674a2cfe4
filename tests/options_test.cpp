// The table of options: its own invariants, and the --help and the docs'
// tables that are read from it or checked against it.
#include <gtest/gtest.h>
#include <monocolor/options.h>
#include <monocolor/pipeline/recolour.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace monocolor {
namespace {

// A file that cannot be opened reads as empty text rather than stopping the test. The table search
// then finds no names, and the checks on its result fail.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a command prints on its standard output.
std::string Output(const std::string& command) {
  // Only standard output is collected, and a pipe that cannot be opened gives an empty string, so
  // a caller has to check for emptiness before it searches the text.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  // fread adds no terminating zero, so the count it returns says how much of the buffer is text.
  // It returns 0 at the end of the output, which ends the loop.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  ::pclose(pipe);
  return out;
}

// Everything the settings say, in words, to tell two apart.
std::string Described(const Settings& s) {
  // The stops come from the map the settings resolve to, not from the texts of the options. A
  // setting left out of this description is one the default test cannot see differ.
  const ToneMap map = TypedMap(s);
  std::ostringstream out;
  out << "map";
  for (int i = 0; i < map.count; ++i)
    out << " " << PositionOf(map.stops[i]) << ":" << HexOf(map.stops[i].colour) << "/"
        << map.stops[i].hint;
  // The casts print enums and small integers as numbers; a byte-sized integer would otherwise be
  // streamed as a character. The word before each value keeps neighbours apart, and a format that
  // is not set prints as -1.
  out << " strength " << int{map.strength} << " space " << int(map.space) << " raw " << s.rawColours
      << " precision " << int(s.precision) << " threads " << s.threads << " quality "
      << s.encode.jpegQuality << " lossless " << s.encode.lossless << " png "
      << s.encode.pngCompression << " background " << int{s.encode.background[0]} << ","
      << int{s.encode.background[1]} << "," << int{s.encode.background[2]} << " tiff "
      << int(s.encode.tiffCompression) << " sampling " << int(s.encode.jpegSampling)
      << " progressive " << s.encode.progressive << " max " << s.maxPixels << " format "
      << (s.format ? int(*s.format) : -1) << " orient " << s.autoOrient << " strip " << s.strip
      << " png-palette " << s.encode.pngPalette << " tiff-palette " << s.encode.tiffPalette
      << " fit "
      << (s.fit ? std::to_string(s.fit->width) + "x" + std::to_string(s.fit->height) : "-")
      << " frames " << s.frames << " depth " << s.depth;
  return out.str();
}

// The sets gather what earlier rows have used, so a failed insert means that two rows share a
// name, a letter or a keyword.
TEST(Options, NamesLettersAndKeywordsAreEachTheirRowsAlone) {
  std::set<std::string_view> names, keywords;
  std::set<char> letters = {'h'};  // -h is CLI11's --help
  for (const OptionRow& row : kOptions) {
    EXPECT_TRUE(row.name.starts_with("--")) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    if (row.letter != 0) {
      EXPECT_TRUE(letters.insert(row.letter).second) << row.name;
    }
    if (!row.keyword.empty()) {
      EXPECT_TRUE(keywords.insert(row.keyword).second) << row.keyword;
      // Python's spelling of the long name.
      std::string spelt(row.name.substr(2));
      // For example, --tiff-compression loses its two dashes and becomes tiff_compression, which
      // is what its keyword has to be.
      std::replace(spelt.begin(), spelt.end(), '-', '_');
      EXPECT_EQ(row.keyword, spelt);
    }
    EXPECT_FALSE(row.help.empty()) << row.name;
    EXPECT_EQ(row.help.find('\n'), std::string_view::npos) << row.name << ": one paragraph";
    // What a flag would take, it takes none.
    if (row.type.empty()) {
      // An empty type is what marks a row as a flag, so value names, a default or an upper bound
      // there would describe an argument that is never read.
      EXPECT_TRUE(row.values.empty() && row.defaultText.empty() && row.most == 0) << row.name;
    }
    if (!row.values.empty() && !row.defaultText.empty()) {
      EXPECT_NE(std::find(row.values.begin(), row.values.end(), row.defaultText), row.values.end())
          << row.name << ": its default is none of its names";
    }
    // The help prints the default after an equals sign, so a row that asks to show it needs a text
    // to show.
    EXPECT_FALSE(row.showDefault && row.defaultText.empty()) << row.name;
    // A name added to a table is said in the help too.
    for (const std::string_view value : row.values) {
      EXPECT_NE(row.help.find(value), std::string_view::npos) << row.name << " " << value;
    }
    EXPECT_NE(FindOption(row.name), nullptr);
  }
  // Where one file's work goes, Python takes it too.
  for (const OptionRow& row : kOptions) {
    if (row.scope != OptionScope::Command) {
      EXPECT_FALSE(row.keyword.empty()) << row.name;
    }
  }
}

// Each default, given, does what leaving it out does, and both agree with
// the settings' own defaults; each is taken by its own row's effect.
TEST(Options, EachDefaultIsWhatLeavingTheOptionOutGives) {
  Settings nothing;
  ASSERT_EQ(ApplyFileOptions({}, OptionNaming::Command, nothing), "");
  EXPECT_EQ(Described(nothing), Described(Settings{}));
  // The index is needed as well as the row, because OptionTexts holds its texts in the same order
  // as kOptions.
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptions[i];
    if (row.defaultText.empty() || row.scope == OptionScope::Command) continue;
    // --mid-point places --mid, and is nothing without it.
    OptionTexts without;
    // On its own --mid-point is refused with a message. The colour goes into both sets of texts,
    // so the two descriptions can differ only by the default under test.
    if (row.name == "--mid-point") without[OptionIndex("--mid")] = "gray";
    OptionTexts given = without;
    given[i] = std::string(row.defaultText);
    Settings left, taken;
    EXPECT_EQ(ApplyFileOptions(without, OptionNaming::Command, left), "") << row.name;
    EXPECT_EQ(ApplyFileOptions(given, OptionNaming::Command, taken), "") << row.name;
    EXPECT_EQ(Described(taken), Described(left)) << row.name;
  }
}

// Each text is applied twice, once under each naming. The wording after the name is the same; only
// the name changes, as from --tiff-compression to tiff_compression.
TEST(Options, ProblemsNameTheOptionAsEachFrontEndDoes) {
  const struct {
    const char* name;
    const char* text;
    const char* command;
    const char* python;
  } cases[] = {
      {"--tiff-compression", "lzma",
       "--tiff-compression: 'lzma' is not none, lzw, deflate, zstd or jpeg",
       "tiff_compression: 'lzma' is not none, lzw, deflate, zstd or jpeg"},
      {"--depth", "12", "--depth: '12' is not 8, 16 or input", "depth: '12' is not 8, 16 or input"},
      {"--subsampling", "411", "--subsampling: '411' is not auto, 444, 422 or 420",
       "subsampling: '411' is not auto, 444, 422 or 420"},
      {"--quality", "101", "--quality: '101' is not auto or a whole number from 1 to 100",
       "quality: '101' is not auto or a whole number from 1 to 100"},
      {"--mid-point", "40", "--mid-point places --mid, which is not given",
       "mid_point places mid, which is not given"},
      {"--interpolate", "hsl", "--interpolate: 'hsl' is not srgb, linear, oklab or oklch",
       "interpolate: 'hsl' is not srgb, linear, oklab or oklch"},
      {"--blend", "darken",
       "--blend: 'darken' is not normal, multiply, screen, overlay, soft-light, hard-light, "
       "color or luminosity",
       "blend: 'darken' is not normal, multiply, screen, overlay, soft-light, hard-light, color "
       "or luminosity"},
  };
  for (const auto& c : cases) {
    OptionTexts given;
    given[OptionIndex(c.name)] = c.text;
    Settings settings;
    EXPECT_EQ(ApplyFileOptions(given, OptionNaming::Command, settings), c.command);
    EXPECT_EQ(ApplyFileOptions(given, OptionNaming::Python, settings), c.python);
  }
  // Each of these two is valid alone, so the message comes from their being given together. It
  // opens with both names instead of one name and a colon.
  OptionTexts both;
  both[OptionIndex("--stops")] = "0:navy,255:gold";
  both[OptionIndex("--mid")] = "red";
  Settings settings;
  EXPECT_EQ(ApplyFileOptions(both, OptionNaming::Python, settings),
            "stops and mid cannot both be given");
}

// The map's own rows reach the map, with or without the rows of its stops.
TEST(Options, BlendDitherAndEqualizeReachTheMap) {
  // Without --stops these rows have to create the map themselves, and it still ends up with two
  // stops, the same count as 0:navy,255:gold gives.
  for (const bool stops : {false, true}) {
    OptionTexts given;
    if (stops) given[OptionIndex("--stops")] = "0:navy,255:gold";
    given[OptionIndex("--blend")] = "soft-light";
    // A flag is given as the text "true", since every entry of OptionTexts is a text.
    given[OptionIndex("--dither")] = "true";
    given[OptionIndex("--equalize")] = "true";
    Settings settings;
    ASSERT_EQ(ApplyFileOptions(given, OptionNaming::Command, settings), "");
    // The map is optional in the settings, so this has to stop the test before the lines below
    // dereference it.
    ASSERT_TRUE(settings.tone);
    EXPECT_EQ(settings.tone->blend, ToneBlend::SoftLight);
    EXPECT_TRUE(settings.tone->dither);
    EXPECT_TRUE(settings.tone->equalize);
    EXPECT_EQ(settings.tone->count, 2);
  }
}

TEST(Options, TheHelpShowsEveryRowWithItsTypeAndDefault) {
  const std::string help = Output(std::string(MONOCOLOR_COMMAND) + " --help");
  ASSERT_FALSE(help.empty());
  for (const OptionRow& row : kOptions) {
    // Builds the start of a help line: two spaces, the letter with its dash and a comma if there
    // is one, then the long name. The type and the default follow where the row has them.
    std::string shown =
        "  " + (row.letter != 0 ? std::string{'-', row.letter, ','} : "") + std::string(row.name);
    if (!row.type.empty()) shown += " " + std::string(row.type);
    if (row.showDefault) shown += "=" + std::string(row.defaultText);
    // The newline ties the match to the start of a line. Without a shown default a space must
    // follow, so that a flag is not taken as found in a longer name that begins with it.
    EXPECT_NE(help.find("\n" + shown + (row.showDefault ? "" : " ")), std::string::npos) << shown;
  }
}

// The option names a markdown table's first column holds, in order: `--x`,
// `-x`, `--x N`.
std::vector<std::string> TableOptions(const std::string& page, const std::string& heading) {
  std::vector<std::string> names;
  // An empty heading searches from the top of the page. A heading that is not on the page gives no
  // names, which the callers' checks report as a failure.
  std::size_t at = heading.empty() ? 0 : page.find(heading);
  if (at == std::string::npos) return names;
  std::istringstream lines(page.substr(at));
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    // Lines before the table are skipped, and the first line after it that has no leading bar ends
    // the search, so later tables under the same heading are not read.
    if (!line.starts_with("|")) {
      if (inTable) break;
      continue;
    }
    inTable = true;
    // The first cell lies between the leading bar and the next one. Heading and separator rows
    // pass through here too, but add nothing unless they hold a backquote followed by a dash.
    const std::string first = line.substr(1, line.find('|', 1) - 1);
    // Each `-x or `--name, up to what is no part of a name.
    for (std::size_t q = first.find("`-"); q != std::string::npos; q = first.find("`-", q + 1)) {
      // Puts end on the first character after the dashes. In `--depth N` with the backquote at 0,
      // end starts at 3 and stops at the space at 8, and the 7 characters from 1 are --depth.
      std::size_t end = q + 2 + (first.compare(q + 1, 2, "--") == 0);
      // A dash with no lower-case letter after it, such as a lone dash or a negative number, is no
      // option name. The cast is needed because islower is undefined for negative char values.
      if (end >= first.size() || !std::islower(static_cast<unsigned char>(first[end]))) continue;
      while (end < first.size() &&
             (std::islower(static_cast<unsigned char>(first[end])) ||
              std::isdigit(static_cast<unsigned char>(first[end])) || first[end] == '-'))
        ++end;
      names.push_back(first.substr(q + 1, end - q - 1));
    }
  }
  return names;
}

// The long name of an option as a table names it (-o is --output-dir).
std::string LongName(const std::string& name) {
  // Two characters are a dash and a letter. A letter that no row has is returned as it stands, so
  // it shows up as a difference from the table of options.
  if (name.size() == 2)
    for (const OptionRow& row : kOptions)
      if (row.letter == name[1]) return std::string(row.name);
  return name;
}

// Comparing sets catches both a row without documentation and a documented name without a row,
// while order and repeats do not matter. The README's shorter table only has to be a subset.
TEST(Options, TheDocsTablesNameEveryRowAndNoOther) {
  const std::string source = MONOCOLOR_SOURCE_DIR;
  std::set<std::string> documented;
  for (const std::string& name : TableOptions(Read(source + "/docs/command.md"), "## Options"))
    documented.insert(LongName(name));
  std::set<std::string> rows;
  for (const OptionRow& row : kOptions) rows.insert(std::string(row.name));
  EXPECT_EQ(documented, rows) << "docs/command.md's table of options and kOptions differ";
  // The README's table holds those used most.
  const std::vector<std::string> most =
      TableOptions(Read(source + "/README.md"), "The options used most");
  // With no names found, the loop below would pass without checking anything.
  EXPECT_FALSE(most.empty());
  for (const std::string& name : most) EXPECT_TRUE(rows.contains(LongName(name))) << name;
}

TEST(Options, TheJsonHoldsTheRowsOfTheScopeAsked) {
  const std::string all = OptionsJson(), pixels = OptionsJson(OptionScope::Pixels);
  for (const OptionRow& row : kOptions) {
    // The closing quote is part of the search, so --mid is not found in the entry of --mid-point.
    const std::string named = "{\"name\": \"" + std::string(row.name) + "\"";
    EXPECT_NE(all.find(named), std::string::npos) << row.name;
    // Compares two truths, so a row of another scope that appears fails just as a Pixels row that
    // is absent does.
    EXPECT_EQ(pixels.find(named) != std::string::npos, row.scope == OptionScope::Pixels)
        << row.name;
  }
  EXPECT_NE(all.find("\"values\": [\"none\", \"lzw\", \"deflate\", \"zstd\", \"jpeg\"]"),
            std::string::npos);
  // A bound no JSON number holds exactly is none.
  const std::size_t maxPixels = all.find("{\"name\": \"--max-pixels\"");
  const std::string unbounded = "\"least\": 1, \"most\": null,";
  // The search for the lower bound starts at the entry of --max-pixels, so it does not pick up the
  // bounds of an earlier row.
  EXPECT_EQ(all.substr(all.find("\"least\"", maxPixels), unbounded.size()), unbounded);
}

}  // namespace
}  // namespace monocolor
