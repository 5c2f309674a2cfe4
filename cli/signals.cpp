#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "temporary_files.h"

namespace monocolor {
namespace {

// Whether the progress line on standard error waits for its newline: what
// an interrupt prints besides removing the temporary files.
std::atomic<bool>& LineOpen() {
  static std::atomic<bool>* open = new std::atomic<bool>(false);
  return *open;
}

// What an interrupt prints last, and the lock that keeps it from being
// changed while it is asked.
struct Note {
  std::mutex mutex;
  std::function<std::string()> say;
};
Note& InterruptNote() {
  static Note* note = new Note;
  return *note;
}

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The signals arrive here as ordinary values (sigwait), not in a handler, so
// the clean-up may lock and walk the registry like any other code.
[[noreturn]] void WaitForInterrupt(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  RemoveTemporaryFilesForGood();
  // What was done is asked before the terminal is taken: the bar takes its
  // own lock first, then the terminal's.
  std::string said;
  {
    Note& note = InterruptNote();
    std::lock_guard lock(note.mutex);
    if (note.say) said = note.say();
  }
  TerminalLock().lock();  // never given back: the process ends here
  if (LineOpen()) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
  }
  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said.data(), said.size());
  ::_exit(128 + signal);
}

}  // namespace

void HandleInterrupts() {
  LineOpen();
  InterruptNote();
  TerminalLock();
  const sigset_t set = Interrupts();
  ::signal(SIGPIPE, SIG_IGN);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  try {
    std::thread(WaitForInterrupt, set).detach();
  } catch (const std::system_error&) {
    // No thread to take them: the signals end the command as they would.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void SetProgressLineOpen(bool open) { LineOpen() = open; }

void SetInterruptNote(std::function<std::string()> note) {
  Note& held = InterruptNote();
  std::lock_guard lock(held.mutex);
  held.say = std::move(note);
}

std::mutex& TerminalLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace monocolor
