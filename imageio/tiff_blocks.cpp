// TIFF strips, tiles or bands decoded on threads of their own, each with
// its own libtiff handle, with the outcome one thread decoding them in order
// would have, and the rows told in order as they come.
#include <monocolor/imageio/image_file.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "tiff_private.h"

namespace monocolor::tiff_detail {

namespace {

constexpr const char* kDecodesTooMuch =
    "the TIFF strips or tiles decode to far more than the picture's bytes";
constexpr const char* kReadsTooMuch = "the TIFF strips or tiles read the same bytes over and over";

// The rows told so far, told in order by whichever thread finishes the
// blocks that complete them, one at a time; a block is decoded only into
// rows the caller has made room for (below told + rowsAtOnce).
class RowTeller {
 public:
  explicit RowTeller(const Decoding& blocks)
      : blocks_(blocks), finished_(blocks.progress != nullptr ? blocks.count : 0) {}

  // False once decoding stops.
  bool WaitForRoom(std::uint64_t block, const std::atomic<bool>& stop) const {
    if (blocks_.progress == nullptr) return true;
    const std::int32_t end = blocks_.rowsAfter(block + 1);
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return false;
      const std::int32_t now = told_.load(std::memory_order_acquire);
      if (end - now <= blocks_.progress->rowsAtOnce) return true;
      told_.wait(now, std::memory_order_acquire);
    }
  }
  void Finished(std::uint64_t block) {
    if (blocks_.progress == nullptr) return;
    const std::lock_guard lock(telling_);
    finished_[static_cast<std::size_t>(block)] = true;
    while (done_ < finished_.size() && finished_[static_cast<std::size_t>(done_)]) ++done_;
    const std::int32_t rows = blocks_.rowsAfter(done_);
    if (rows <= told_.load(std::memory_order_relaxed)) return;
    blocks_.progress->rows(rows);
    told_.store(rows, std::memory_order_release);
    told_.notify_all();
  }
  // Wakes the waiting threads when decoding stops.
  void Stop() {
    told_.fetch_add(1, std::memory_order_release);
    told_.notify_all();
  }

 private:
  const Decoding& blocks_;
  std::mutex telling_;
  std::vector<bool> finished_;
  std::uint64_t done_ = 0;
  mutable std::atomic<std::int32_t> told_{0};
};

// What the threads' buffers may hold together, at most, beside the picture.
constexpr std::uint64_t kPictureBytesPerLaneByte = 4;
// The blocks decoded between one look at their outcomes and the next.
constexpr std::uint64_t kBlocksPerRound = std::uint64_t{1} << 16;

}  // namespace

// Blocks decoded on up to threads threads, first already readied, with the
// outcome one thread decoding them in order has: the error of the first
// block that fails, the budget passed at the block that passes it. Each
// thread takes the next block not taken and stops once any block has failed
// or the bytes read pass the budget, so that the blocks taken are always the
// first ones and those past the failure few.
bool DecodeBlocks(Lane& first, const Decoding& blocks, int threads, std::uint64_t pictureBytes,
                  Budget& budget, std::string& error) {
  std::uint64_t within = 0;  // the blocks before the decoded bytes pass the budget
  for (std::uint64_t spent = budget.decoded; within < blocks.count; ++within) {
    const std::uint64_t cost = blocks.cost(first.tif, within);
    if (cost > budget.decodable || spent > budget.decodable - cost) break;
    spent += cost;
  }
  const std::uint64_t held = std::max<std::uint64_t>(blocks.laneBytes, 1);
  const std::uint64_t lanes = std::min(
      {static_cast<std::uint64_t>(std::max(threads, 1)), std::max<std::uint64_t>(within, 1),
       std::max<std::uint64_t>(pictureBytes / held / kPictureBytesPerLaneByte, 1)});
  std::vector<Lane> others(static_cast<std::size_t>(lanes - 1));
  // A handle opens at the first page; a later page's directory is found by
  // its offset, at once.
  const std::uint64_t directory = TIFFCurrentDirOffset(first.tif);
  auto readied = [&](Lane& lane) {
    if (lane.tif != nullptr || lane.unusable) return !lane.unusable;
    try {
      lane.ownMemory = Memory{first.memory->data, first.memory->size};
      lane.ownMemory.passed = first.memory->passed;
      lane.own = Open(lane.ownMemory, "rm", lane.ownMessage);
      lane.tif = lane.own.get();
      lane.memory = &lane.ownMemory;
      lane.message = &lane.ownMessage;
      std::string ignored;
      lane.unusable = lane.tif == nullptr ||
                      (TIFFCurrentDirOffset(lane.tif) != directory &&
                       !TIFFSetSubDirectory(lane.tif, directory)) ||
                      !blocks.ready(lane, ignored);
    } catch (const std::bad_alloc&) {
      lane.unusable = true;  // the other threads take its blocks
    }
    return !lane.unusable;
  };

  std::vector<std::uint64_t> reads;
  RowTeller teller(blocks);
  bool ok = true;
  for (std::uint64_t start = 0; ok && start < within; start += kBlocksPerRound) {
    const std::uint64_t end = std::min(within, start + kBlocksPerRound);
    reads.assign(static_cast<std::size_t>(end - start), 0);
    std::atomic<std::uint64_t> next{start}, read{budget.read};
    std::atomic<bool> stop{false};
    auto run = [&](Lane& lane) {
      while (!stop.load(std::memory_order_relaxed)) {
        const std::uint64_t i = next.fetch_add(1);
        if (i >= end) return;
        if (!teller.WaitForRoom(i, stop)) return;
        lane.decoded += blocks.cost(lane.tif, i);
        const std::uint64_t before = lane.memory->read;
        bool done = false;
        try {
          done = blocks.decode(lane, i, lane.why);
        } catch (...) {
          lane.thrown = std::current_exception();
        }
        const std::uint64_t bytes = lane.memory->read - before;
        reads[i - start] = bytes;
        if (!done) {
          lane.failed = i;
          stop = true;
          teller.Stop();
          return;
        }
        if (read.fetch_add(bytes) + bytes > budget.readable) {
          stop = true;
          teller.Stop();
          return;
        }
        teller.Finished(i);
      }
    };
    {
      // A thread that cannot be started leaves its blocks to the others.
      std::vector<std::jthread> workers;
      workers.reserve(others.size());
      for (Lane& lane : others) {
        try {
          workers.emplace_back([&] {
            if (readied(lane)) run(lane);
          });
        } catch (const std::system_error&) {
        }
      }
      run(first);
    }
    const Lane* failing = first.failed < end ? &first : nullptr;
    for (const Lane& lane : others)
      if (lane.failed < (failing != nullptr ? failing->failed : end)) failing = &lane;
    const std::uint64_t taken = std::min(next.load(), end);
    for (std::uint64_t i = start; ok && i < taken; ++i) {
      if (failing != nullptr && i == failing->failed) {
        if (failing->thrown) std::rethrow_exception(failing->thrown);
        error = failing->why;
        ok = false;
      } else if ((budget.read += reads[i - start]) > budget.readable) {
        error = kReadsTooMuch;
        ok = false;
      }
    }
  }
  budget.decoded += first.decoded;
  for (const Lane& lane : others) budget.decoded += lane.decoded;
  if (ok && within < blocks.count) {
    error = kDecodesTooMuch;
    ok = false;
  }
  return ok;
}

}  // namespace monocolor::tiff_detail
