// One file's failures as facts: the kind, the file, the errno and the
// numbers, and the words each front end makes of them.
#include <gtest/gtest.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/pipeline/recolour.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "encoded.h"
#include "temp_dir.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::Encoded;
using Counts = std::pair<std::uint64_t, std::uint64_t>;

// A 40 x 30 PNG: 1200 pixels.
Bytes Picture() {
  ImageFile image;
  image.raster.width = 40;
  image.raster.height = 30;
  image.raster.pixels.assign(40 * 30 * 3, 0);
  // The factor 7 shares no divisor with 251, so the samples run through the values 0 to 250 in a
  // scattered order before they repeat: sample 35 is 245, and sample 36 is 252 % 251 = 1.
  for (std::size_t i = 0; i < image.raster.pixels.size(); ++i)
    image.raster.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
  return Encoded(image, FileFormat::Png);
}

class Failures : public testing::TempDirTest {
 protected:
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // ASSERT_TRUE returns from the function it stands in, hence the void return type. A failed write
  // is reported but ends this helper alone: the test that called it goes on.
  void Write(const std::string& name, const Bytes& bytes) const {
    std::string error;
    ASSERT_TRUE(WriteFile(Path(name), bytes, error)) << error;
  }
};

// Each row is run through Recolour on one thread, and the facts in the report are compared before
// the words. The rows share one directory, and "out.png" is named by many of them, so a job that
// wrongly wrote it would also show in later rows.
TEST_F(Failures, EachIsToldByItsKindAndFacts) {
  const Bytes picture = Picture();
  Write("in.png", picture);
  Write("notes.png", Bytes{'n', 'o', 't', 'e', 's'});
  Write("empty.png", {});
  // The first half still begins with the PNG signature, so the file is taken for a picture and
  // fails in decoding (Undecodable), where notes.png is NotAPicture.
  Write("short.png", Bytes(picture.begin(), picture.begin() + picture.size() / 2));
  std::filesystem::create_directory(dir / "folder.png");
  // A regular file that rows use as if it were a folder: a path such as "file/in.png" gives
  // ENOTDIR, not the ENOENT of a name that is missing.
  Write("file", picture);
  const struct {
    const char* name;
    std::string input, output;
    // Left empty, the row runs with default Settings. The loop tests it first, since calling an
    // empty std::function throws.
    std::function<void(Settings&)> set;
    FailureKind kind;
    std::string file;
    // 0 where no system call refused anything. It does not follow from the kind: a folder as input
    // is NotAPicture and still carries EISDIR, while a folder as output is System with the same
    // number.
    int errorNumber;
    std::string line;  // the command's, where it is worth saying whole
  } cases[] = {
      {"no input",
       Path("missing.png"),
       Path("out.png"),
       {},
       FailureKind::System,
       Path("missing.png"),
       ENOENT,
       Path("missing.png") + ": No such file or directory"},
      {"an input under a file",
       Path("file/in.png"),
       Path("out.png"),
       {},
       FailureKind::System,
       Path("file/in.png"),
       ENOTDIR,
       ""},
      {"an input that is a folder",
       Path("folder.png"),
       Path("out.png"),
       {},
       FailureKind::NotAPicture,
       Path("folder.png"),
       EISDIR,
       Path("folder.png") + ": is a directory, not an image file"},
      {"no picture",
       Path("notes.png"),
       Path("out.png"),
       {},
       FailureKind::NotAPicture,
       Path("notes.png"),
       0,
       ""},
      {"an empty file",
       Path("empty.png"),
       Path("out.png"),
       {},
       FailureKind::NotAPicture,
       Path("empty.png"),
       0,
       Path("empty.png") + ": empty file"},
      {"a picture cut short",
       Path("short.png"),
       Path("out.png"),
       {},
       FailureKind::Undecodable,
       Path("short.png"),
       0,
       ""},
      {"too many pixels", Path("in.png"), Path("out.png"), [](Settings& s) { s.maxPixels = 1199; },
       FailureKind::PixelLimit, Path("in.png"), 0,
       Path("in.png") + ": 40 x 30 pixels is more than the 1199 pixels allowed by --max-pixels"},
      {"no folder for the output",
       Path("in.png"),
       Path("no/out.png"),
       {},
       FailureKind::System,
       Path("no/out.png"),
       ENOENT,
       Path("no/out.png") + ": cannot create the output: No such file or directory"},
      {"an output under a file",
       Path("in.png"),
       Path("file/out.png"),
       {},
       FailureKind::System,
       Path("file/out.png"),
       ENOTDIR,
       ""},
      {"an output that is a folder",
       Path("in.png"),
       Path("folder.png"),
       {},
       FailureKind::System,
       Path("folder.png"),
       EISDIR,
       Path("folder.png") + ": cannot write: Is a directory"},
      {"16 bits into JPEG", Path("in.png"), Path("out.jpg"), [](Settings& s) { s.depth = 16; },
       FailureKind::CannotHold, Path("out.jpg"), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    if (c.set) c.set(settings);
    const Report report = Recolour({c.input, c.output}, settings, 1, {});
    ASSERT_EQ(report.outcome, Outcome::Failed) << report.lines;
    // The failure is optional, so this has to stop the test before the dereference below.
    ASSERT_TRUE(report.failure.has_value());
    const Failure& failure = *report.failure;
    EXPECT_EQ(failure.kind, c.kind) << report.lines;
    EXPECT_EQ(failure.file, c.file);
    EXPECT_EQ(failure.errorNumber, c.errorNumber) << report.lines;
    // Checked for every row, also those with an empty line: the report's words must be just what
    // FailureText makes of the facts, so nothing may be told in the text that the Failure does not
    // hold.
    EXPECT_EQ(report.lines, FailureText(failure, OptionNaming::Command));
    if (!c.line.empty()) {
      EXPECT_EQ(report.lines, c.line);
    }
    // The output that is a folder exists before and after its job, so existence alone would fail
    // that row; what must not be there is a regular file.
    EXPECT_FALSE(std::filesystem::exists(c.output) && std::filesystem::is_regular_file(c.output));
  }
}

TEST_F(Failures, APixelLimitHasItsNumbersAndWhichLimit) {
  Write("in.png", Picture());
  const struct {
    const char* name;
    int threads;
    // The picture has 1200 pixels and both rows must end at a limit of 1000: on one thread
    // maxPixels is 1000 itself, on two the larger of 100 and 1000 is taken. The streamed flag is
    // then what tells the two failures apart.
    std::uint64_t maxPixels, maxStreamedPixels;
    bool streamed;
  } cases[] = {
      {"held whole", 1, 1000, 0, false},
      // Streamed, the larger limit of pictures that stream is the one.
      {"streamed", 2, 100, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.maxPixels = c.maxPixels;
    settings.maxStreamedPixels = c.maxStreamedPixels;
    const Report report = Recolour({Path("in.png"), Path("out.png")}, settings, c.threads, {});
    ASSERT_TRUE(report.failure.has_value()) << report.lines;
    const Failure& failure = *report.failure;
    EXPECT_EQ(failure.kind, FailureKind::PixelLimit);
    EXPECT_EQ(failure.pixels, 1200u);
    EXPECT_EQ(failure.limit, 1000u);
    EXPECT_EQ(failure.streamed, c.streamed);
    EXPECT_EQ(
        FailureText(failure, OptionNaming::Python),
        Path("in.png") + ": 40 x 30 pixels is more than the 1000 pixels allowed by max_pixels");
  }
}

// Permission is refused to another user than root (whom modes do not stop):
// as root, the work is done in a child that becomes nobody.
TEST_F(Failures, APermissionRefusedIsEacces) {
  Write("in.png", Picture());
  Write("locked.png", Picture());
  std::filesystem::create_directory(dir / "shut");
  // Another user has to pass through this directory to reach the files. Without that right both
  // cases would give EACCES for the directory, and not for the modes set below.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Path("locked.png").c_str(), 0), 0);
  // Still readable and searchable, but not writable: the refusal comes from creating the output
  // there.
  ASSERT_EQ(::chmod(Path("shut").c_str(), 0555), 0);
  // The errno of a System failure, else 255.
  auto refused = [](const std::string& input, const std::string& output) {
    // The result may become a child's exit status, which keeps 8 bits, so it must be a small
    // number. A job that succeeds or fails in another way gives 255, and 254 is kept for a child
    // that could not change its user.
    const Report report = Recolour({input, output}, Settings{}, 1, {});
    return report.failure && report.failure->kind == FailureKind::System
               ? report.failure->errorNumber
               : 255;
  };
  const std::pair<std::string, std::string> cases[] = {
      {Path("locked.png"), Path("out.png")},   // an input that may not be read
      {Path("in.png"), Path("shut/out.png")},  // a folder that may not be written in
  };
  for (const auto& [input, output] : cases) {
    SCOPED_TRACE(input + " -> " + output);
    if (::geteuid() != 0) {
      EXPECT_EQ(refused(input, output), EACCES);
      continue;
    }
    // Giving up root cannot be undone in the process that does it, so each case gets a child of
    // its own and the test process keeps its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first: once the user is no longer root, setgid would be refused. _exit
      // leaves without running the exit handlers and buffers inherited from the test process.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(254);
      ::_exit(refused(input, output));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // GTEST_SKIP returns from the whole test, so the remaining cases are not tried either.
    if (WEXITSTATUS(status) == 254) GTEST_SKIP() << "cannot become another user";
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
  }
}

// A write the system refuses, into a device as it is or into the output's
// temporary file as it is encoded, has the system's number.
TEST_F(Failures, AWriteRefusedHasItsErrno) {
  // Noise, to be more than the bytes an encoder gathers before it writes.
  ImageFile noise;
  noise.raster.width = 1500;
  noise.raster.height = 1000;
  noise.raster.pixels.resize(1500 * 1000 * 3);
  // A fixed seed gives the same noise on each run. Unsigned arithmetic wraps at 32 bits, and the
  // top byte is the sample: the first seed becomes 1015568748, which shifted by 24 gives 60.
  std::uint32_t seed = 1;
  for (std::uint8_t& sample : noise.raster.pixels)
    sample = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  Write("in.png", Encoded(noise, FileFormat::Png));
  // /dev/full answers writes with ENOSPC, so a full disk is tested without filling one.
  const Report full = Recolour({Path("in.png"), "/dev/full"}, Settings{}, 1, {});
  ASSERT_TRUE(full.failure.has_value()) << full.lines;
  EXPECT_EQ(full.failure->kind, FailureKind::System);
  EXPECT_EQ(full.failure->errorNumber, ENOSPC);
  EXPECT_EQ(full.lines, "/dev/full: cannot write: No space left on device");
  // Files of at most 100 bytes, in a child: streamed or not, the encoder's
  // first write into the output's temporary file passes the limit.
  for (const int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limit in bytes, set in the child so that the test process can still write
      // its files. The signal must be ignored by then: by default SIGXFSZ ends the process, and
      // with it ignored the write returns EFBIG.
      const struct rlimit small = {100, 100};
      if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(254);
      const Report report = Recolour({Path("in.png"), Path("out.png")}, Settings{}, threads, {});
      ::_exit(report.failure && report.failure->kind == FailureKind::System &&
                      report.lines == Path("out.png") + ": cannot write: File too large"
                  ? report.failure->errorNumber
                  : 255);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
}

// The words of each front end for the facts: the command's options, or
// Python's keywords.
TEST(FailureText, NamesTheOptionsAsEachFrontEndDoes) {
  Failure tooLong{FailureKind::PixelLimit, "standard input"};
  tooLong.bytes = 67108873;
  // With a reason, its words stand between the file and the system's text; the ENOENT row below
  // has an empty one, and the system's text follows the file directly.
  Failure written{FailureKind::System, "out.png", "cannot write", ENOSPC};
  const struct {
    Failure failure;
    std::string command, python;
  } cases[] = {
      {{FailureKind::Exists, "out.png"},
       "out.png: exists, left as it is (--no-clobber)",
       "out.png: exists, left as it is (replace=False)"},
      {tooLong,
       "standard input: more than 67108873 bytes: no image within --max-pixels is that large",
       "standard input: more than 67108873 bytes: no image within max_pixels is that large"},
      {written, "out.png: cannot write: No space left on device",
       "out.png: cannot write: No space left on device"},
      {{FailureKind::System, "in.png", "", ENOENT},
       "in.png: No such file or directory",
       "in.png: No such file or directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureText(c.failure, OptionNaming::Command), c.command);
    EXPECT_EQ(FailureText(c.failure, OptionNaming::Python), c.python);
  }
}

TEST(FailureText, ThePixelLimitsMessagesAreReadBack) {
  // Shared by all the readings below, so each successful one must overwrite both numbers.
  std::uint64_t pixels = 0, limit = 0;
  // 500 x 500 is 250000, one pixel more than the limit.
  ASSERT_TRUE(ReadPixelLimit(PixelLimitMessage(500, 500, 249999), pixels, limit));
  EXPECT_EQ(std::pair(pixels, limit), Counts(250000, 249999));
  std::string error;
  // 3 frames of 10 x 10 are 300 pixels, and the total is what is read back, not the size of one
  // frame.
  ASSERT_FALSE(WithinFramesLimit(3, 10, 10, 299, error));
  ASSERT_TRUE(ReadPixelLimit(error, pixels, limit));
  EXPECT_EQ(std::pair(pixels, limit), Counts(300, 299));
  ASSERT_FALSE(WithinPagesLimit(2, 100, 10, 10, 150, error));
  ASSERT_TRUE(ReadPixelLimit(error, pixels, limit));
  // Here the count read back is below the limit, so code that uses these numbers cannot assume
  // that pixels is greater than limit.
  EXPECT_EQ(std::pair(pixels, limit), Counts(100, 150));
  EXPECT_FALSE(ReadPixelLimit("truncated PNG file", pixels, limit));
  // Words after the message make the reading fail, so the numbers have to be read before an
  // option's name is put at the end.
  EXPECT_FALSE(ReadPixelLimit(PixelLimitMessage(5, 5, 4) + " by --max-pixels", pixels, limit));
}

}  // namespace
}  // namespace monocolor
