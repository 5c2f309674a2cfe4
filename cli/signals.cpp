#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace monocolor {
namespace {

// The one piece of process-wide state of the command: what an interrupt must
// clean up. Never destroyed, so that the signal thread may use it until the
// process ends.
struct Registry {
  std::mutex mutex;
  std::vector<std::string> temps;
  bool interrupted = false;
  std::atomic<bool> lineOpen{false};
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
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
  Registry& registry = TheRegistry();
  // Held until the end: no file is created or renamed after this.
  registry.mutex.lock();
  registry.interrupted = true;
  for (const std::string& temp : registry.temps) ::unlink(temp.c_str());
  if (registry.lineOpen) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
  }
  ::_exit(128 + signal);
}

}  // namespace

void HandleInterrupts() {
  TheRegistry();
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

int CreateTemporaryFile(const std::string& path, int mode) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  if (registry.interrupted) {
    errno = EINTR;
    return -1;
  }
  registry.temps.push_back(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) registry.temps.pop_back();
  return fd;
}

int RenameTemporaryFile(const std::string& temp, const std::string& path, bool replace) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  int result;
  if (replace) {
    result = ::rename(temp.c_str(), path.c_str());
  } else {
    result = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // Some file systems cannot; a hard link refuses an existing name too.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      result = ::link(temp.c_str(), path.c_str());
      if (result == 0) ::unlink(temp.c_str());
    }
  }
  if (result == 0) std::erase(registry.temps, temp);
  return result;
}

void RemoveTemporaryFile(const std::string& temp) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  ::unlink(temp.c_str());
  std::erase(registry.temps, temp);
}

void SetProgressLineOpen(bool open) { TheRegistry().lineOpen = open; }

}  // namespace monocolor
