// Decoding and encoding at once: decoders tell their rows as they come, and
// encoders fed rows that way write the bytes they write from a whole image.
#include <gtest/gtest.h>
#include <monocolor/imageio/image_file.h>
#include <monocolor/imageio/png.h>
#include <monocolor/imageio/row_feed.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "png_chunks.h"

namespace monocolor {
namespace {

// Makes a repeatable picture: the generator starts from the same state on each call, so equal
// arguments give equal pixels.
ImageFile MakeImage(std::int32_t width, std::int32_t height, PixelLayout layout) {
  ImageFile image;
  image.raster = {width, height, layout, {}};
  image.raster.pixels.resize(static_cast<std::size_t>(image.raster.stride() * height));
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < image.raster.pixels.size(); ++i) {
    // Unsigned arithmetic wraps at 32 bits by definition, which a generator of this kind relies
    // on.
    state = state * 1664525u + 1013904223u;
    // A ramp that rises by one every 7 bytes, with the generator's top three bits as noise. The
    // sum is at most 199 + 7 = 206, so the cast loses nothing.
    image.raster.pixels[i] = static_cast<std::uint8_t>((i / 7 % 200) + (state >> 29));
  }
  image.metadata.text = {{"Title", "fed"}};
  return image;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failure the
// caller still gets whatever out holds.
std::vector<std::uint8_t> Encode(const ImageFile& image, FileFormat format,
                                 const EncodeOptions& options) {
  std::vector<std::uint8_t> out;
  std::string error;
  EXPECT_TRUE(EncodeImageFile(image, format, options, out, error)) << error;
  return out;
}

// Decodes each file twice, first plainly for reference and then with a progress callback, and
// checks the sequence of row counts as well as the result.
TEST(DecodeProgress, TellsEveryRowInOrderOnceTheImageIsSetUp) {
  const ImageFile image = MakeImage(301, 97, PixelLayout::RGB);
  for (FileFormat format : {FileFormat::Png, FileFormat::Jpeg}) {
    SCOPED_TRACE(static_cast<int>(format));
    const std::vector<std::uint8_t> file = Encode(image, format, {});
    ImageFile plain, told;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(file, 1u << 20, plain, error)) << error;
    std::vector<std::int32_t> calls;
    DecodeProgress progress;
    // The lambda refers to told, which the decoder is filling at that moment, so it sees the image
    // in the state it has at each call.
    progress.rows = [&](std::int32_t rows) {
      // Set up, but its pixels not yet made: the caller may ask for a ring.
      if (rows == 0) {
        EXPECT_EQ(told.raster.width, 301);
        EXPECT_TRUE(told.raster.pixels.empty());
        EXPECT_EQ(told.metadata, plain.metadata);
      }
      calls.push_back(rows);
    };
    ASSERT_TRUE(DecodeImageFile(file, 1u << 20, told, error, &progress)) << error;
    // At least the opening 0 and one later count must have come, which also makes front and back
    // valid below.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), 0);
    EXPECT_EQ(calls.back(), 97);
    // Counts are running totals and must grow strictly: 0, 8, 16 passes, while 0, 8, 8 does not. A
    // single call may announce several rows.
    for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i], calls[i - 1]);
    EXPECT_EQ(told.raster.pixels, plain.raster.pixels);
    EXPECT_FALSE(progress.metadataAfterPixels);
  }
}

// Each row, when told, is whole in the ring, however few rows it holds.
TEST(DecodeProgress, RowsComeThroughARingOfTheLastRows) {
  const ImageFile image = MakeImage(203, 301, PixelLayout::RGB);
  for (FileFormat format : {FileFormat::Png, FileFormat::Jpeg}) {
    const std::vector<std::uint8_t> file = Encode(image, format, {});
    ImageFile plain;
    std::string error;
    ASSERT_TRUE(DecodeImageFile(file, 1u << 20, plain, error)) << error;
    // Each size is below the height of 301, so rows are bound to be overwritten before decoding
    // ends, even with 300 held.
    for (std::int32_t held : {17, 40, 300}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(format)) + ", " + std::to_string(held));
      ImageFile told;
      std::vector<std::uint8_t> copied;
      std::int32_t done = 0;
      DecodeProgress progress;
      progress.rows = [&](std::int32_t rows) {
        Raster& r = told.raster;
        // The ring has to be asked for in the call with 0 rows, the last moment before the pixels
        // are allocated.
        if (rows == 0) r.rowsHeld = held;
        // done carries over between calls, so each call copies just the newly told rows. They must
        // be copied at once, since later rows take their place in the ring.
        for (; done < rows; ++done)
          copied.insert(copied.end(), r.row(done), r.row(done) + r.stride());
      };
      ASSERT_TRUE(DecodeImageFile(file, 1u << 20, told, error, &progress)) << error;
      // The buffer stays at the ring's size and does not grow to the full height.
      EXPECT_EQ(told.raster.pixels.size(), static_cast<std::size_t>(told.raster.stride() * held));
      EXPECT_EQ(copied, plain.raster.pixels);
    }
  }
}

// Without progress the decoder adds late text to the image's metadata. With it, the image has
// already been announced when the text turns up, so the text goes to progress.after instead.
TEST(DecodeProgress, PngTextBehindThePixelsComesAfter) {
  const std::vector<std::uint8_t> file = testing::PngWithChunksLast(
      Encode(MakeImage(40, 30, PixelLayout::RGBA), FileFormat::Png, {}), {"tEXt"});
  ImageFile plain, told;
  std::string error;
  ASSERT_TRUE(DecodeImageFile(file, 1u << 20, plain, error)) << error;
  EXPECT_EQ(plain.metadata.text,
            (std::vector<std::pair<std::string, std::string>>{{"Title", "fed"}}));
  DecodeProgress progress;
  // The callback does nothing: what matters here is that a progress object is passed with a
  // callback set.
  progress.rows = [](std::int32_t) {};
  ASSERT_TRUE(DecodeImageFile(file, 1u << 20, told, error, &progress)) << error;
  EXPECT_TRUE(told.metadata.text.empty());
  EXPECT_TRUE(progress.metadataAfterPixels);
  // progress.after holds the complete metadata, not merely the part that came late.
  EXPECT_EQ(progress.after, plain.metadata);
}

// Rows filled in a few at a time on another thread, as a decoder would.
TEST(RowFeed, EncodersFedRowsWriteTheWholeImagesBytes) {
  const ImageFile whole = MakeImage(900, 250, PixelLayout::BGR);
  for (FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::Bmp}) {
    SCOPED_TRACE(static_cast<int>(format));
    EncodeOptions options;
    options.threads = 4;
    // The reference is encoded before options.rows is set, with the same thread count, so the feed
    // is the one difference between the two encodings.
    const std::vector<std::uint8_t> want = Encode(whole, format, options);
    ImageFile image = whole;
    // The pixels start as zeros, so an encoder that reads a row before it is published writes
    // different bytes and fails the comparison.
    std::fill(image.raster.pixels.begin(), image.raster.pixels.end(), 0);
    RowFeed feed;
    options.rows = &feed;
    std::thread decoder([&] {
      const std::size_t stride = static_cast<std::size_t>(whole.raster.stride());
      // y has no step in the loop header; it moves on inside the Publish call. With 7 rows at a
      // time, 250 rows take 35 full steps and a last one of 5.
      for (std::int32_t y = 0; y < whole.raster.height;) {
        const std::int32_t end = std::min(whole.raster.height, y + 7);
        std::copy(whole.raster.pixels.begin() + y * stride,
                  whole.raster.pixels.begin() + end * stride,
                  image.raster.pixels.begin() + y * stride);
        // The rows must be in place before they are published, because the encoder on the other
        // thread may read them from then on. The argument is the count of finished rows, not the
        // index of the last.
        feed.Publish(y = end);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::vector<std::uint8_t> got, imageData;
    std::string error;
    if (format == FileFormat::Png) {
      // PNG takes two steps: the image data is compressed while rows arrive, and the file is put
      // together round it once the decoder has finished. EXPECT is used because returning early
      // would destroy a thread not yet joined, which ends the program.
      EXPECT_TRUE(EncodePngImageData(image, options, imageData, error)) << error;
      decoder.join();
      EXPECT_TRUE(EncodePng(image, options, got, error, &imageData)) << error;
    } else {
      EXPECT_TRUE(EncodeImageFile(image, format, options, got, error)) << error;
      decoder.join();
    }
    EXPECT_EQ(got, want);
  }
}

TEST(RowFeed, AnAbandonedFeedFailsTheEncoderWithoutHanging) {
  ImageFile image = MakeImage(600, 300, PixelLayout::RGB);
  // Comments the JPEG encoder writes before the first row, more than its
  // first buffer holds: abandoned, the grown buffer must be freed once.
  image.metadata.comments = {std::string(60000, 'c'), std::string(60000, 'd')};
  for (FileFormat format : {FileFormat::Png, FileFormat::Jpeg, FileFormat::Bmp}) {
    SCOPED_TRACE(static_cast<int>(format));
    // Each format gets a feed of its own, since the one before ends up abandoned.
    RowFeed feed;
    EncodeOptions options;
    options.threads = 3;
    options.rows = &feed;
    std::thread decoder([&] {
      // Publishes 10 of the 300 rows and then pauses, giving the encoder time to use them and wait
      // for more. Abandon has to wake it from that wait; otherwise the encode call would not
      // return and the test would hang.
      feed.Publish(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      feed.Abandon();
    });
    std::vector<std::uint8_t> out;
    std::string error;
    EXPECT_FALSE(EncodeImageFile(image, format, options, out, error));
    EXPECT_NE(error.find("not read to its end"), std::string::npos) << error;
    decoder.join();
  }
}

TEST(RowFeed, AWaiterSleepsUntilItsRowsAreThereNotARowAtATime) {
  // Rows published and released one at a time, to waiters for rows near the
  // end: each is woken once they are there, whenever it began to wait.
  constexpr std::int32_t kRows = 20000;
  RowFeed feed;
  std::thread ready([&] { EXPECT_TRUE(feed.WaitFor(kRows)); });
  std::thread early([&] { EXPECT_TRUE(feed.WaitFor(kRows / 2)); });
  std::thread room([&] { EXPECT_TRUE(feed.WaitForRelease(kRows)); });
  // Once all three are asleep.
  while (feed.waits() < 3) std::this_thread::yield();
  for (std::int32_t y = 1; y <= kRows; ++y) feed.Publish(y);
  for (std::int32_t y = 1; y <= kRows; ++y) feed.Release(y);
  ready.join(), early.join(), room.join();
  // Three waiters, each asleep once, the last woken once more by the middle
  // one's rows (a spurious wake-up or two aside).
  EXPECT_LE(feed.waits(), 8);
}

}  // namespace
}  // namespace monocolor
