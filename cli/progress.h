// What the command tells on standard error while it works.
#pragma once

#include <monocolor/pipeline/recolour.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace monocolor {

// What a batch did, for its last line and for an interrupt's.
struct Tally {
  std::size_t done = 0, skipped = 0, failed = 0;
  std::uint64_t bytesIn = 0, bytesOut = 0;
  bool brokenPipe = false;
};

// A bar on a terminal, redrawn ten times a second while files are worked
// (for a single file under 64 MiB once it has taken a second): the files
// done of all, the bytes of the inputs done (each file at work counted by how
// far it has come, its rows as they are decoded), their rate and the time
// left, and the name of the file at work longest. Lines (errors, and with
// --verbose a line per file) go above it. It keeps the batch's tally.
class Progress {
 public:
  // sizes: each input's bytes, in the order of the jobs.
  Progress(std::vector<std::uint64_t> sizes, bool bar);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // File job, named name, is begun.
  void Started(std::size_t job, const std::string& name);
  // File job has reached step, and rows of height decoded (0 of 0: not told).
  void Reached(std::size_t job, Step step, std::int64_t rows, std::int64_t height);
  // File job is done as report says; line, if not empty, is printed.
  void Done(std::size_t job, const Report& report, const std::string& line);

  Tally tally();
  // The lines an interrupt ends with: what was finished, and what was left
  // as it was.
  std::string Interrupted();

 private:
  struct File {
    std::string name;
    double fraction = 0;  // of its work, by its step and rows
  };
  void Draw();  // with mutex_ held
  void Tick();
  double FractionDone() const;  // of all the inputs' bytes, with mutex_ held

  std::mutex mutex_;
  std::condition_variable finished_;
  const std::vector<std::uint64_t> sizes_;
  std::uint64_t totalBytes_ = 0, doneBytes_ = 0;
  std::vector<std::pair<std::size_t, File>> working_;  // in the order begun
  Tally tally_;
  std::size_t finished_files_ = 0;
  const bool bar_;
  bool drawn_ = false;
  bool ended_ = false;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::thread ticker_;
};

}  // namespace monocolor
