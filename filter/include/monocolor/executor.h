// Where bands of work run: a set of threads made once for a run and handed
// to every call that shares work out, so that a picture of many frames, or
// rows streamed a group at a time, starts no threads of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace monocolor {

// The fewest bytes of pixels a band holds: less is done sooner on the
// calling thread than handed to another.
inline constexpr std::int64_t kLeastBandBytes = 64 << 10;

// How many bands of whole rows, each of at least kLeastBandBytes, height rows of
// rowBytes make for threads threads: 1 for a picture smaller than two bands.
inline std::int32_t BandsFor(std::int32_t height, std::int64_t rowBytes, int threads) {
  const std::int64_t byBytes =
      std::int64_t{height} * std::max<std::int64_t>(rowBytes, 1) / kLeastBandBytes;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::min<std::int64_t>(byBytes, height), 1, std::max(threads, 1)));
}

// Work done through an executor, as it counts it: for tests, which compare
// the work of one thread and of many, and never time it.
struct ExecutorCounts {
  std::int64_t threadsStarted = 0;
  std::int64_t runs = 0;   // calls of ForEach with more than one task
  std::int64_t tasks = 0;  // tasks handed out by those calls
};

// A call of task(i), by reference: the callable outlives the call it is
// passed to.
class TaskRef {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TaskRef>>>
  TaskRef(const F& f)  // NOLINT: converts from any callable, as std::function does
      : context_(&f),
        call_([](const void* c, std::int32_t i) { (*static_cast<const F*>(c))(i); }) {}
  void operator()(std::int32_t i) const { call_(context_, i); }

 private:
  const void* context_;
  void (*call_)(const void*, std::int32_t);
};

class Executor {
 public:
  virtual ~Executor() = default;
  // How many tasks run at once at most, the calling thread's among them.
  virtual int threads() const = 0;
  // Calls task(i) once for each i in [0, count), on the calling thread and on
  // up to helpers others (fewer when they are busy: the calling thread then
  // runs what is left), and returns once every call has returned. Tasks may
  // call ForEach themselves.
  virtual void ForEach(std::int32_t count, int helpers, TaskRef task) = 0;
  virtual ExecutorCounts counts() const = 0;
};

// An executor of threads - 1 threads beside the calling one's, each started
// the first time it is needed and joined when the pool goes. In a build
// without threads (MONOCOLOR_NO_THREADS) every task runs on the calling
// thread.
class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const override;
  void ForEach(std::int32_t count, int helpers, TaskRef task) override;
  ExecutorCounts counts() const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace monocolor
