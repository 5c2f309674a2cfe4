#include "progress.h"

#include <cstdio>

#include "signals.h"

namespace monocolor {
namespace {

constexpr const char* kStepNames[] = {"reading", "decoding", "recolouring", "encoding", "writing"};
// Roughly where each step starts in a file's time, in percent.
constexpr int kStepStarts[] = {0, 10, 45, 55, 90};

}  // namespace

Progress::Progress(std::size_t total, bool bar) : total_(total), bar_(bar) {
  if (bar_ && total_ == 1) ticker_ = std::thread(&Progress::Tick, this);
}

Progress::~Progress() {
  {
    std::lock_guard lock(mutex_);
    done_ = total_;
  }
  finished_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Progress::Reached(Step step) {
  std::lock_guard lock(mutex_);
  step_ = step;
}

void Progress::Done(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::lock_guard terminal(TerminalLock());
  ++done_;
  if (drawn_) std::fputs("\r\033[K", stderr);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  // A single file's bar only if it was already showing.
  if (bar_ && (total_ > 1 || drawn_)) Draw();
  std::fflush(stderr);
  if (done_ == total_) finished_.notify_all();
}

void Progress::Draw() {
  constexpr int kWidth = 30;
  int percent;
  if (total_ == 1)
    percent = done_ == 1 ? 100 : kStepStarts[static_cast<int>(step_)];
  else
    percent = static_cast<int>(100 * done_ / total_);
  const int filled = kWidth * percent / 100;
  std::fprintf(stderr, "\r\033[K[%.*s%*s] ", filled, "##############################",
               kWidth - filled, "");
  if (total_ > 1)
    std::fprintf(stderr, "%zu/%zu", done_, total_);
  else
    std::fputs(done_ == 1 ? "done" : kStepNames[static_cast<int>(step_)], stderr);
  drawn_ = true;
  const bool open = done_ < total_;
  if (!open) std::fputc('\n', stderr);
  SetProgressLineOpen(open);
  std::fflush(stderr);
}

// One file's bar: nothing for the first second, then a redraw ten times a
// second until the file is done.
void Progress::Tick() {
  std::unique_lock lock(mutex_);
  if (finished_.wait_for(lock, std::chrono::seconds(1), [this] { return done_ == total_; })) return;
  do {
    std::lock_guard terminal(TerminalLock());
    Draw();
  } while (!finished_.wait_for(lock, std::chrono::milliseconds(100),
                               [this] { return done_ == total_; }));
}

}  // namespace monocolor
