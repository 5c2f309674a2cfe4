// Job arrays: a list of inputs from a file, shared among workers that do not
// talk (--shard), each input's outcome a JSON line (--report), and re-runs
// that take up where a run stopped.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"

namespace monocolor {
namespace {

namespace fs = std::filesystem;

using testing::Command;
using testing::Result;
using Bytes = std::vector<std::uint8_t>;

const fs::path kSamples = MONOCOLOR_SAMPLES;

// A failed read is recorded without ending the test, and whatever bytes there are go back, so a
// later comparison may fail too; the first message names the path.
Bytes Read(const fs::path& path) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(ReadFile(path, bytes, error)) << path << ": " << error;
  return bytes;
}

// A file that cannot be opened gives an empty string, so a missing report shows up as a wrong
// count of lines in the tests.
std::string Text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each file below dir and its bytes, by its path below dir.
std::map<std::string, Bytes> Tree(const fs::path& dir) {
  std::map<std::string, Bytes> files;
  // The directory iterator throws on a missing folder. A worker whose share is empty may leave no
  // folder at all, and that counts as no files.
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = Read(e.path());
  return files;
}

// A report's lines, each its input and its text.
std::map<std::string, std::string> ReportLines(const fs::path& path) {
  std::map<std::string, std::string> lines;
  std::istringstream in(Text(path));
  for (std::string line; std::getline(in, line);) {
    // The 10 is the length of the text searched for, so at is the first character of the path,
    // which runs to the next quote. Two lines for one input fall together under one key, so the
    // map's size counts distinct inputs.
    const std::size_t at = line.find("\"input\": \"") + 10;
    lines[line.substr(at, line.find('"', at) - at)] = line;
  }
  return lines;
}

// Gives each test the same ten inputs under in/, which the counts in the tests rest on: nine
// pictures that have outputs and one text file that has none.
class Jobs : public Command {
 protected:
  void SetUp() override {
    Command::SetUp();
    // Nine pictures, some a folder down, and a file that is none.
    fs::create_directories(In("in/b"));
    const std::string names[] = {"a1.png",   "a2.jpg", "a3.bmp", "b/b1.png", "b/b2.png",
                                 "b/b3.jpg", "c1.png", "c2.png", "c3.webp"};
    for (const std::string& name : names) {
      // The format is the extension without its dot, and the strength follows the name's length:
      // a1.png has 6 characters and gets 42, b/b1.png has 8 and gets 56. The 64x64 fit is where
      // the report's 4096 pixels come from.
      const Result r =
          Run({"--fit", "64x64", "--format", fs::path(name).extension().string().substr(1),
               "--strength", std::to_string(name.size() * 7), (kSamples / "blossom.png").string(),
               In("in/" + name)});
      // A fatal failure in SetUp keeps the test body from running, so no test starts on a partial
      // set of inputs.
      ASSERT_EQ(r.status, 0) << r.err;
    }
    std::ofstream(In("in/notes.txt")) << "not a picture";
  }
};

TEST_F(Jobs, ShardsAreDisjointAndWholeWithTheBytesOfOneRun) {
  const std::vector<std::string> options = {"--dark", "navy", "-r"};
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> all = options;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  ASSERT_EQ(Run(args({"-o", In("whole"), In("in")})).status, 0);
  const auto whole = Tree(In("whole"));
  ASSERT_EQ(whole.size(), 9u);
  // Twelve workers for ten inputs leave at least two with nothing to do, and those must exit with
  // 0 as well.
  for (const int count : {1, 2, 4, 12}) {
    SCOPED_TRACE(count);
    std::map<std::string, Bytes> together;
    for (int k = 0; k < count; ++k) {
      const std::string out = In("shard" + std::to_string(count) + "-" + std::to_string(k));
      const std::string shard = std::to_string(k) + "/" + std::to_string(count);
      const Result r = Run(args({"--shard", shard, "-o", out, In("in")}));
      ASSERT_EQ(r.status, 0) << r.err;
      // emplace refuses a name that is already there, so a false second means that two workers
      // wrote the same output.
      for (auto& [name, bytes] : Tree(out))
        EXPECT_TRUE(together.emplace(name, std::move(bytes)).second) << name << " twice";
    }
    // Equal maps mean equal names and equal bytes: an input that no worker took, or one whose
    // result depends on the sharding, fails here.
    EXPECT_EQ(together, whole);
  }
  // K from the environment, as an indexed job gives it.
  const Result r = Run(args({"--shard", "$INDEX/4", "-o", In("env"), In("in")}), "INDEX=3 ");
  ASSERT_EQ(r.status, 0) << r.err;
  // INDEX=3 makes the shard 3/4, so the files must match those the loop wrote for worker 3 of 4.
  EXPECT_EQ(Tree(In("env")), Tree(In("shard4-3")));
}

TEST_F(Jobs, AListOfFilesKeepsTheirFolders) {
  ASSERT_EQ(Run({"-r", "-o", In("whole"), In("in")}).status, 0);
  // Named as found below the folder the command runs in, in any order.
  const std::string list =
      "in/c3.webp\nin/b/b1.png\r\n\nin/a1.png\nin/b/b3.jpg\nin/c1.png\nin/a2.jpg\nin/a3.bmp\n"
      "in/b/b2.png\nin/c2.png\nin/notes.txt\n";
  // The list is out of order and holds a CRLF ending and an empty line, neither of which may
  // become part of a name or an input.
  std::ofstream(In("list")) << list;
  const std::string cd = "cd " + testing::Quote(In("")) + " && ";
  Result r = Run({"--files-from", "list", "-o", "listed"}, cd);
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, Bytes> listed;
  // Listed outputs keep the in/ of their names, which a run over the folder drops: in/b/b1.png
  // becomes b/b1.png here, so the two trees can be compared.
  for (auto& [name, bytes] : Tree(In("listed")))
    listed[fs::path(name).lexically_relative("in")] = bytes;
  EXPECT_EQ(listed, Tree(In("whole")));
  // NUL-ended names from standard input, any byte in them.
  std::string nul = list;
  std::replace(nul.begin(), nul.end(), '\n', '\0');
  // In a NUL-ended list a carriage return would belong to the name, so it has to go. The empty
  // line stays, as two NULs in a row.
  nul.erase(std::remove(nul.begin(), nul.end(), '\r'), nul.end());
  std::ofstream(In("list0")) << nul;
  r = Run({"--files-from", "-", "-0", "-o", "nul", "--shard", "1/2"}, cd, "<list0 >/dev/null");
  ASSERT_EQ(r.status, 0) << r.err;
  // Of the ten, sorted, the second of each two: a2 b/b1 b/b3 c2 notes.txt.
  EXPECT_EQ(Tree(In("nul")).size(), 4u);
  EXPECT_TRUE(fs::exists(In("nul/in/b/b1.png")));
}

TEST_F(Jobs, TheReportHasALineForEachInputAndARerunResumes) {
  Result r = Run({"-r", "-o", In("out"), "--report", In("report"), In("in")});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = ReportLines(In("report"));
  ASSERT_EQ(lines.size(), 10u) << Text(In("report"));
  // The lines are keyed by the input's path as the command was given it, here below In("in"), not
  // by its path within the folder.
  const std::string a1 = lines.at(In("in/a1.png"));
  // The text is matched as one run, so the order of the fields counts too. It stops before the
  // value of seconds, which differs from run to run.
  EXPECT_NE(a1.find("\"output\": \"" + In("out/a1.png") +
                    "\", \"status\": \"done\", "
                    "\"error\": null, \"pixels\": 4096, \"bytes_in\": " +
                    std::to_string(fs::file_size(In("in/a1.png"))) + ", \"bytes_out\": " +
                    std::to_string(fs::file_size(In("out/a1.png"))) + ", \"seconds\": "),
            std::string::npos)
      << a1;
  EXPECT_NE(lines.at(In("in/notes.txt"))
                .find("\"status\": \"skipped\", \"error\": \"" + In("in/notes.txt") +
                      ": not an image, skipped\""),
            std::string::npos);

  // Stopped midway (two outputs never written), the same run with -n does
  // only what is left.
  fs::remove(In("out/a2.jpg"));
  fs::remove(In("out/b/b1.png"));
  // Taken before the second run, so that an output written again, even with the same bytes, shows
  // by its time.
  const auto before = fs::last_write_time(In("out/c1.png"));
  r = Run({"-n", "-r", "-o", In("out"), "--report", In("again"), In("in")});
  EXPECT_EQ(r.status, 0) << r.err;
  lines = ReportLines(In("again"));
  ASSERT_EQ(lines.size(), 10u);
  std::map<std::string, int> statuses;
  for (const auto& [input, line] : lines) {
    for (const char* status : {"done", "skipped", "failed"})
      if (line.find(std::string("\"status\": \"") + status + "\"") != std::string::npos)
        ++statuses[status];
  }
  // The two removed outputs are done again; the eight skipped are the seven pictures still there
  // and notes.txt. A failed input would add a third key and break the equality.
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"done", 2}, {"skipped", 8}}))
      << Text(In("again"));
  EXPECT_EQ(fs::last_write_time(In("out/c1.png")), before);
  EXPECT_TRUE(fs::exists(In("out/a2.jpg")) && fs::exists(In("out/b/b1.png")));
}

TEST_F(Jobs, MistakesAreSaidInWords) {
  // before goes between the cd and the command, which is how INDEX=x reaches its environment; says
  // is only a part of the expected message.
  const struct {
    std::vector<std::string> args;
    const char* before;
    const char* says;
  } cases[] = {
      {{"--shard", "4/4", "-o", "x", "in"},
       "",
       "--shard: 4 of 4 workers: the index is from 0 to 3"},
      {{"--shard", "1/0", "-o", "x", "in"}, "", "--shard: '1/0' is not K/N"},
      {{"--shard", "two", "-o", "x", "in"}, "", "--shard: 'two' is not K/N"},
      {{"--shard", "$NO_SUCH_INDEX/4", "-o", "x", "in"},
       "",
       "the environment has no NO_SUCH_INDEX"},
      {{"--shard", "$INDEX/4", "-o", "x", "in"}, "INDEX=x ", "--shard: INDEX is 'x', not a whole"},
      {{"--shard", "0/2", "in/a1.png", "out.png"}, "", "--shard needs -o DIR, --suffix or"},
      {{"--files-from", "list", "out.png"}, "", "--files-from needs -o DIR, --suffix or"},
      {{"--files-from", "nothing", "-o", "x"}, "", "--files-from: nothing: No such file"},
      {{"-0", "-o", "x", "in"}, "", "-0 is for --files-from's list"},
      {{"--report", "no/such/dir/r", "-o", "x", "in"}, "", "--report: no/such/dir/r: cannot be"},
  };
  const std::string cd = "cd " + testing::Quote(In("")) + " && ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Result r = Run(c.args, cd + c.before);
    // Each of these mistakes ends with status 2, whereas an input skipped as no image leaves the
    // status at 0 in the tests above.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // More workers than inputs: those with none have nothing to do.
  const Result r = Run({"--shard", "11/12", "-o", "x", "in/a1.png"}, cd);
  EXPECT_EQ(r.status, 0) << r.err;
  // A worker without inputs succeeds and does not even make its output folder.
  EXPECT_FALSE(fs::exists(In("x")));
}

}  // namespace
}  // namespace monocolor
