// Files in pieces: an input's windows let go as the decoder passes them, an
// output written into its temporary file as it is encoded, with the bytes
// that are made in memory, and nothing left of an output given up midway.
#include <fcntl.h>
#include <monocolor/imageio/byte_sink.h>
#include <monocolor/imageio/file_io.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/pipeline/recolour.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "input_path.h"

namespace monocolor {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Grain over a gradient, as photographs are: every byte counts, so that the
// files are about as large as their pixels.
ImageFile Grainy(std::int32_t width, std::int32_t height, int depth) {
  ImageFile image;
  image.raster = {width, height, PixelLayout::RGB, {}};
  image.raster.depth = depth;
  std::uint32_t seed = 7;
  const std::size_t samples = static_cast<std::size_t>(width) * height * 3;
  for (std::size_t i = 0; i < samples; ++i) {
    seed = seed * 1664525 + 1013904223;
    const auto v = static_cast<std::uint8_t>(i / 3 % static_cast<std::size_t>(width) * 255 / width +
                                             (seed >> 27));
    image.raster.pixels.push_back(v);
    if (depth == 16) image.raster.pixels.push_back(static_cast<std::uint8_t>(seed >> 8));
  }
  return image;
}

struct Written {
  const char* name;
  FileFormat format;
  int depth;
  EncodeOptions options;
};

std::vector<Written> EveryStreamedWay() {
  EncodeOptions progressive, none, jpegStrips;
  progressive.progressive = true;
  none.tiffCompression = TiffCompression::None;
  jpegStrips.tiffCompression = TiffCompression::Jpeg;
  return {
      {"BMP", FileFormat::Bmp, 8, {}},
      {"PNG", FileFormat::Png, 8, {}},
      {"16-bit PNG", FileFormat::Png, 16, {}},
      {"JPEG", FileFormat::Jpeg, 8, {}},
      {"progressive JPEG", FileFormat::Jpeg, 8, progressive},
      {"TIFF", FileFormat::Tiff, 8, {}},
      {"16-bit TIFF", FileFormat::Tiff, 16, {}},
      {"uncompressed TIFF", FileFormat::Tiff, 8, none},
      {"TIFF of JPEG strips", FileFormat::Tiff, 8, jpegStrips},
  };
}

// What an encoder puts into a sink and leaves in its vector is the file it
// makes in memory, on any number of threads.
TEST(ByteSink, GetsTheBytesMadeInMemory) {
  const ImageFile pictures[2] = {Grainy(700, 500, 8), Grainy(700, 500, 16)};
  for (const Written& w : EveryStreamedWay()) {
    const ImageFile& image = pictures[w.depth == 16];
    Bytes whole;
    std::string error;
    ASSERT_TRUE(EncodeImageFile(image, w.format, w.options, whole, error)) << w.name << error;
    for (int threads : {1, 2, 15}) {
      SCOPED_TRACE(std::string(w.name) + " on " + std::to_string(threads) + " threads");
      EncodeOptions options = w.options;
      options.threads = threads;
      MemorySink sink;
      options.sink = &sink;
      Bytes rest;
      ASSERT_TRUE(EncodeImageFile(image, w.format, options, rest, error)) << error;
      // Most of the file went into the sink as it was made.
      EXPECT_GT(sink.bytes.size(), whole.size() / 2);
      sink.bytes.insert(sink.bytes.end(), rest.begin(), rest.end());
      EXPECT_EQ(sink.bytes, whole);
    }
  }
}

class FilesInPieces : public testing::Command {
 protected:
  // The command run in dir, where the inputs are.
  testing::Result RunIn(const std::vector<std::string>& args, const std::string& before = "",
                        const std::string& after = ">/dev/null") {
    return Run(args, "cd " + testing::Quote(dir.string()) + " && " + before, after);
  }

  // The picture in each format that streams, as inputs in dir.
  std::vector<std::string> Inputs(const ImageFile& image8, const ImageFile& image16) {
    std::vector<std::string> names;
    for (const Written& w : EveryStreamedWay()) {
      if (w.options.progressive) continue;  // held whole by the decoder
      Bytes bytes;
      std::string error;
      EncodeOptions options = w.options;
      options.jpegQuality = 100;  // JPEG's files about as large as the pixels too
      EXPECT_TRUE(
          EncodeImageFile(w.depth == 16 ? image16 : image8, w.format, options, bytes, error))
          << error;
      const std::string name =
          std::string(w.name) + "." + std::string(CodecOf(w.format).extensions.front());
      EXPECT_TRUE(WriteFile((dir / name).string(), bytes, error)) << error;
      names.push_back(name);
    }
    return names;
  }
};

// A wide picture of few rows, read in windows of a page: each input is let
// go of in more windows than it has rows, and gives the bytes it gives read
// whole, streamed on 2 and 15 threads or not at all.
TEST_F(FilesInPieces, AnInputReadInMoreWindowsThanRowsGivesTheSameBytes) {
  constexpr std::int32_t kRows = 16;
  const std::vector<std::string> inputs = Inputs(Grainy(4000, kRows, 8), Grainy(4000, kRows, 16));
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const std::string& input : inputs) {
    for (const char* output : {"out.bmp", "out.png", "out.jpg", "out.tif"}) {
      SCOPED_TRACE(input + " -> " + output);
      Settings settings;
      settings.dark = {0x20, 0x10, 0x40};
      settings.verbosity = Verbosity::Quiet;
      const Job job{(dir / input).string(), (dir / output).string()};
      std::string error;
      Bytes once;
      ASSERT_EQ(Recolour(job, settings, 1, {}).outcome, Outcome::Written);
      ASSERT_TRUE(ReadFile((dir / output).string(), once, error)) << error;
      settings.inputWindowBytes = page;
      for (int threads : {1, 2, 15}) {
        const Report report = Recolour(job, settings, threads, {});
        ASSERT_EQ(report.outcome, Outcome::Written) << report.lines;
        EXPECT_GT(report.windowsLetGo, std::uint64_t{kRows}) << threads << " threads";
        Bytes streamed;
        ASSERT_TRUE(ReadFile((dir / output).string(), streamed, error)) << error;
        EXPECT_EQ(streamed, once) << threads << " threads";
        EXPECT_EQ(report.bytesOut, once.size());
      }
    }
  }
}

// A pipe of a format whose decoder lets go of what it has passed is read a
// window at a time into a file of its own, and that let go of as a file is:
// in more windows than the picture has rows, and giving the same bytes.
TEST_F(FilesInPieces, APipeIsReadInMoreWindowsThanRows) {
  constexpr std::int32_t kRows = 16;
  const std::vector<std::string> inputs = Inputs(Grainy(4000, kRows, 8), Grainy(4000, kRows, 16));
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // A reader that stops early must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int piped = 0;
  for (const std::string& input : inputs) {
    Bytes file;
    std::string error;
    ASSERT_TRUE(ReadFile((dir / input).string(), file, error)) << error;
    if (!CodecOf(*DetectFormat(file)).passesInput) continue;
    ++piped;
    SCOPED_TRACE(input);
    Settings settings;
    settings.dark = {0x20, 0x10, 0x40};
    settings.verbosity = Verbosity::Quiet;
    const std::string output = (dir / "out.png").string();
    Bytes once;
    ASSERT_EQ(Recolour({(dir / input).string(), output}, settings, 1, {}).outcome,
              Outcome::Written);
    ASSERT_TRUE(ReadFile(output, once, error)) << error;
    const std::string fifo = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      for (std::size_t at = 0; fd >= 0 && at < file.size();) {
        const ssize_t n = ::write(fd, file.data() + at, file.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      if (fd >= 0) ::close(fd);
    });
    settings.inputWindowBytes = page;
    const Report report = Recolour({fifo, output}, settings, 1, {});
    writer.join();
    std::filesystem::remove(fifo);
    ASSERT_EQ(report.outcome, Outcome::Written) << report.lines;
    EXPECT_GT(report.windowsLetGo, std::uint64_t{kRows});
    Bytes streamed;
    ASSERT_TRUE(ReadFile(output, streamed, error)) << error;
    EXPECT_EQ(streamed, once);
  }
  EXPECT_GT(piped, 0);
}

// The names in dir but those given: what a job left behind.
std::vector<std::string> LeftIn(const std::filesystem::path& dir,
                                const std::vector<std::string>& inputs) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end()) left.push_back(name);
  }
  return left;
}

// An output that cannot be written to its end (a file size limit, as a full
// disk) is given up midway: the message says so, no temporary file is left,
// and a file it would have replaced is as it was.
TEST_F(FilesInPieces, AnOutputGivenUpMidwayLeavesNoFile) {
  std::vector<std::string> inputs = Inputs(Grainy(4000, 64, 8), Grainy(4000, 64, 16));
  std::string error;
  const Bytes before = {'o', 'l', 'd'};
  for (const std::string& input : inputs) {
    for (const char* output : {"out.bmp", "out.png", "out.jpg", "out.tif"}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(input + " -> " + output + (existing ? " over a file" : ""));
        if (existing) {
          ASSERT_TRUE(WriteFile((dir / output).string(), before, error)) << error;
        }
        // 16 KiB: past the headers, short of the pixels.
        const testing::Result r = RunIn({input, output}, "trap '' XFSZ; ulimit -f 32; ");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string(output) + ": cannot write: File too large"),
                  std::string::npos)
            << r.err;
        std::vector<std::string> expected = inputs;
        if (existing) expected.push_back(output);
        EXPECT_EQ(LeftIn(dir, expected), std::vector<std::string>{});
        if (!existing) continue;
        Bytes now;
        ASSERT_TRUE(ReadFile((dir / output).string(), now, error)) << error;
        EXPECT_EQ(now, before);
        std::filesystem::remove(dir / output);
      }
    }
  }
}

// An input cut short once its rows stream fails as read whole does, with the
// same message, and leaves no output; standard output gets nothing.
TEST_F(FilesInPieces, AnInputCutShortMidStreamLeavesNoFile) {
  const std::vector<std::string> inputs = Inputs(Grainy(4000, 64, 8), Grainy(4000, 64, 16));
  std::vector<std::string> cut;
  std::string error;
  for (const std::string& input : inputs) {
    Bytes bytes;
    ASSERT_TRUE(ReadFile((dir / input).string(), bytes, error)) << error;
    bytes.resize(bytes.size() * 6 / 10);
    cut.push_back("cut-" + input);
    ASSERT_TRUE(WriteFile((dir / cut.back()).string(), bytes, error)) << error;
  }
  std::vector<std::string> all = inputs;
  all.insert(all.end(), cut.begin(), cut.end());
  for (const std::string& input : cut) {
    for (const char* output : {"out.bmp", "out.png", "out.jpg", "out.tif"}) {
      SCOPED_TRACE(input + " -> " + output);
      const testing::Result whole = RunIn({"--threads", "1", input, output});
      const testing::Result streamed = RunIn({"--threads", "15", input, output});
      EXPECT_EQ(whole.status, 1);
      EXPECT_EQ(streamed.status, whole.status);
      EXPECT_EQ(streamed.err, whole.err);
      EXPECT_EQ(whole.err.rfind(input + ": ", 0), 0u) << whole.err;
      EXPECT_EQ(LeftIn(dir, all), std::vector<std::string>{});
      const testing::Result piped =
          RunIn({"--format", std::string(output).substr(4), "-", "-"},
                "<" + testing::Quote(input) + " ", ">" + testing::Quote("piped"));
      EXPECT_EQ(piped.status, 1);
      EXPECT_EQ(std::filesystem::file_size(dir / "piped"), 0u);
      std::filesystem::remove(dir / "piped");
    }
  }
}

// A mapped input that another program cuts short while it is read: the pages
// past its new end read as zeros, not a fault that ends the process, and
// the input says it was cut.
TEST_F(FilesInPieces, AnInputCutWhileMappedIsToldNotFatal) {
  const std::string path = (dir / "long.bin").string();
  std::string error;
  ASSERT_TRUE(WriteFile(path, Bytes(std::size_t{4} << 20, 0x5A), error)) << error;
  InputBytes bytes;
  Failure failure;
  ASSERT_TRUE(ReadInput(Job{path, "out.png"}, UINT64_MAX, UINT64_MAX, bytes, failure))
      << failure.reason;
  ASSERT_TRUE(bytes.mapped());
  EXPECT_FALSE(bytes.cut());
  ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0);
  const std::span<const std::uint8_t> read = bytes.span();
  EXPECT_EQ(read[(1 << 20) - 1], 0x5A);
  EXPECT_EQ(*static_cast<const volatile std::uint8_t*>(&read[3 << 20]), 0);
  EXPECT_TRUE(bytes.cut());
  bytes.clear();
  EXPECT_TRUE(bytes.cut());
}

}  // namespace
}  // namespace monocolor
