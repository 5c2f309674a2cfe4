// What the command tells on standard error while it works.
#pragma once

#include <monocolor/pipeline/recolour.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace monocolor {

// A bar on a terminal, redrawn as files finish; for a single file it appears
// once the work has taken a second, and follows the file's steps. Lines
// (errors, and with --verbose a line per file) go above it.
class Progress {
 public:
  Progress(std::size_t total, bool bar);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The single file has reached step.
  void Reached(Step step);
  // A file is done; line, if not empty, is printed.
  void Done(const std::string& line);

 private:
  void Draw();  // with mutex_ held
  void Tick();

  std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t done_ = 0;
  const std::size_t total_;
  const bool bar_;
  bool drawn_ = false;
  Step step_ = Step::Reading;
  std::thread ticker_;
};

}  // namespace monocolor
