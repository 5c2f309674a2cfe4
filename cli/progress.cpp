/*
 * Keeps count of a batch of files and draws its progress on one line of standard error. The
 * threads that do the work call Started, Reached and Done, which change the shared state under
 * mutex_. When a bar is wanted, a ticker thread draws from that same state, sleeping on finished_
 * between drawings. Whoever needs both locks takes mutex_ before TerminalLock(); the reverse order
 * could deadlock.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "signals.h"

namespace monocolor {
namespace {

// Roughly where each step starts in a file's time, as a fraction; the last
// is where the file ends.
constexpr double kStepStarts[] = {0, 0.10, 0.45, 0.55, 0.90, 1};
// A single file of this many bytes or more shows its bar at once: its work
// takes seconds.
constexpr std::uint64_t kBarAtOnceBytes = std::uint64_t{64} << 20;

// Both forms end in a space and a two-letter unit; Draw counts on those three characters to drop a
// repeated unit.
std::string Size(double bytes) {
  char text[32];
  if (bytes >= 1e9)
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  else
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

std::string Duration(double seconds) {
  // Rounded to the nearest second: 59.6 becomes 60 and prints as "1:00"; 3725 prints as "1:02:05".
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// The columns of the terminal standard error is, else 80.
std::size_t TerminalWidth() {
  winsize size{};
  // A terminal that reports fewer than 20 columns, zero included, is treated as 80 wide.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

}  // namespace

Progress::Progress(std::vector<std::uint64_t> sizes, bool bar)
    : sizes_(std::move(sizes)), bar_(bar) {
  for (const std::uint64_t size : sizes_) totalBytes_ += size;
  // Started only after the sum above, since Tick reads totalBytes_.
  if (bar_) ticker_ = std::thread(&Progress::Tick, this);
}

Progress::~Progress() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that the ticker cannot test its condition, miss the change and then
    // sleep through the notification.
    ended_ = true;
  }
  finished_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Progress::Started(std::size_t job, const std::string& name) {
  std::lock_guard lock(mutex_);
  // Appended, so the front stays the file longest at work, which Draw names.
  working_.push_back({job, {name, 0}});
}

void Progress::Reached(std::size_t job, Step step, std::int64_t rows, std::int64_t height) {
  std::lock_guard lock(mutex_);
  const auto at = static_cast<int>(step);
  double fraction = kStepStarts[at];
  // Moves within the step by the share of rows: 50 of 200 rows in the step from 0.10 to 0.45 give
  // 0.10 + 0.35 * 0.25 = 0.1875.
  if (height > 0)
    fraction += (kStepStarts[at + 1] - kStepStarts[at]) *
                static_cast<double>(std::clamp<std::int64_t>(rows, 0, height)) /
                static_cast<double>(height);
  // The larger value is kept, so a late report of an earlier step cannot move the bar back.
  for (auto& [index, file] : working_)
    if (index == job) file.fraction = std::max(file.fraction, fraction);
}

void Progress::Done(std::size_t job, const Report& report, const std::string& line) {
  std::lock_guard lock(mutex_);
  // Taken out before its full size is added, so the Draw below does not count the file twice.
  std::erase_if(working_, [&](const auto& each) { return each.first == job; });
  ++finished_files_;
  doneBytes_ += job < sizes_.size() ? sizes_[job] : 0;
  tally_.bytesIn += report.bytesIn;
  tally_.bytesOut += report.bytesOut;
  // A broken pipe is counted as failed too, besides setting its own flag.
  ++(report.outcome == Outcome::Written     ? tally_.done
     : report.outcome == Outcome::LeftAlone ? tally_.skipped
                                            : tally_.failed);
  tally_.brokenPipe = tally_.brokenPipe || report.outcome == Outcome::BrokenPipe;
  std::lock_guard terminal(TerminalLock());
  // The bar is wiped, the line printed in its place, and the bar drawn again beneath it.
  if (drawn_) std::fputs("\r\033[K", stderr);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  if (drawn_) Draw();
  std::fflush(stderr);
  if (finished_files_ == sizes_.size()) finished_.notify_all();
}

Tally Progress::tally() {
  std::lock_guard lock(mutex_);
  return tally_;
}

std::string Progress::Interrupted() {
  std::lock_guard lock(mutex_);
  // Includes the files being worked on: with 10 files, 6 finished and 2 begun, 4 are left.
  const std::size_t left = sizes_.size() - finished_files_;
  char text[256];
  std::snprintf(text, sizeof text,
                "monocolor: interrupted: %zu done, %zu skipped, %zu failed; %zu of %zu files left "
                "as they were (%zu begun, nothing of them written)\n",
                tally_.done, tally_.skipped, tally_.failed, left, sizes_.size(), working_.size());
  return text;
}

double Progress::FractionDone() const {
  // Without bytes to weigh by, files are counted instead, which also avoids dividing by zero.
  if (totalBytes_ == 0)
    return sizes_.empty() ? 1 : static_cast<double>(finished_files_) / sizes_.size();
  double bytes = static_cast<double>(doneBytes_);
  // Weighted by size: with 30 MB finished and a 10 MB file half done, 35 of 40 MB give 0.875.
  for (const auto& [index, file] : working_) bytes += file.fraction * sizes_[index];
  return std::min(1.0, bytes / static_cast<double>(totalBytes_));
}

void Progress::Draw() {
  constexpr int kWidth = 10;
  const double fraction = FractionDone();
  // Rounded down, as is the percentage: 0.875 draws 8 marks and 87%, and only a fraction of 1
  // fills the bar.
  const int filled = static_cast<int>(kWidth * fraction);
  char figures[160];
  std::snprintf(figures, sizeof figures, "[%.*s%*s] %3d%%", filled, "##########", kWidth - filled,
                "", static_cast<int>(100 * fraction));
  std::string line = figures;
  if (sizes_.size() > 1)
    line += "  " + std::to_string(finished_files_) + "/" + std::to_string(sizes_.size());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double doneBytes = fraction * static_cast<double>(totalBytes_);
  std::string total = Size(static_cast<double>(totalBytes_));
  std::string done = Size(doneBytes);
  // "16.2/36.0 MB" when both are of one unit.
  if (done.substr(done.size() - 3) == total.substr(total.size() - 3)) done.resize(done.size() - 3);
  line += "  " + done + "/" + total;
  // No rate in the first second, nor before any progress, when the time left would divide by zero.
  if (seconds >= 1 && doneBytes > 0) {
    const double rate = doneBytes / seconds;
    line += "  " + Size(rate) + "/s";
    if (fraction < 1) line += "  " + Duration((totalBytes_ - doneBytes) / rate) + " left";
  }
  if (!working_.empty()) {
    // The file at work longest, and its own share done; its name's end when
    // the whole does not fit.
    const File& file = working_.front().second;
    std::string more = " " + std::to_string(static_cast<int>(100 * file.fraction)) + "%";
    if (working_.size() > 1) more += " +" + std::to_string(working_.size() - 1);
    // The last column stays free, because a wrapped line could not be wiped by a carriage return.
    const std::size_t width = TerminalWidth() - 1, used = line.size() + 2 + more.size();
    const std::size_t room = width > used ? width - used : 0;
    std::string name = file.name;
    // With room for 20, a longer name becomes "..." and its last 17 bytes; with 8 or less, name
    // and percentage are both dropped.
    if (name.size() > room) name = room > 8 ? "..." + name.substr(name.size() - (room - 3)) : "";
    if (!name.empty()) line += "  " + name + more;
  }
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  drawn_ = true;
  SetProgressLineOpen(true);
  std::fflush(stderr);
}

// The bar: for a single file not large nothing for the first second, then a
// redraw ten times a second until the files are done; the last drawing ends
// its line.
void Progress::Tick() {
  std::unique_lock lock(mutex_);
  auto over = [this] { return ended_ || finished_files_ == sizes_.size(); };
  // The wait returns true if the file finished within the second, and then nothing is ever drawn.
  if (sizes_.size() == 1 && sizes_[0] < kBarAtOnceBytes &&
      finished_.wait_for(lock, std::chrono::seconds(1), over))
    return;
  do {
    // Released at the end of each round, before the wait, so others can print between drawings.
    std::lock_guard terminal(TerminalLock());
    Draw();
  } while (!finished_.wait_for(lock, std::chrono::milliseconds(100), over));
  std::lock_guard terminal(TerminalLock());
  // Shows the finished state, which the loop may not have drawn before it ended.
  if (finished_files_ == sizes_.size()) Draw();
  std::fputc('\n', stderr);
  SetProgressLineOpen(false);
  std::fflush(stderr);
}

}  // namespace monocolor
