// A file descriptor closed when it goes out of scope.
#pragma once

#include <unistd.h>

namespace monocolor {

class Fd {
 public:
  // owned false: one the process keeps (standard input, AT_FDCWD).
  explicit Fd(int fd = -1, bool owned = true) : fd_(fd), owned_(owned) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() {
    owned_ = false;
    return fd_;
  }

 private:
  int fd_;
  bool owned_;
};

}  // namespace monocolor
