#include <monocolor/executor.h>

#include <algorithm>

#if !defined(MONOCOLOR_NO_THREADS)
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#endif

namespace monocolor {

#if defined(MONOCOLOR_NO_THREADS)

struct ThreadPool::State {
  ExecutorCounts counts;
};

ThreadPool::ThreadPool(int) : state_(std::make_unique<State>()) {}
ThreadPool::~ThreadPool() = default;
int ThreadPool::threads() const { return 1; }
void ThreadPool::ForEach(std::int32_t count, int, TaskRef task) {
  for (std::int32_t i = 0; i < count; ++i) task(i);
}
ExecutorCounts ThreadPool::counts() const { return state_->counts; }

#else

namespace {

// One call of ForEach: its tasks are claimed one at a time by whoever is
// free, the caller among them, so that none waits on a task nobody runs.
struct Job {
  TaskRef task;
  std::int32_t count;
  int helpersLeft;
  std::atomic<std::int32_t> next{0};
  // Under the pool's mutex: tasks run, and helpers that still read the job.
  std::int32_t done = 0;
  int attached = 0;
  bool over() const { return done == count && attached == 0; }

  // Runs tasks until none is left unclaimed; returns how many it ran.
  std::int32_t RunClaimed() {
    std::int32_t ran = 0;
    for (std::int32_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count; ++ran) task(i);
    return ran;
  }
};

}  // namespace

struct ThreadPool::State {
  int threads = 1;
  std::mutex mutex;
  std::condition_variable work, finished;
  std::deque<Job*> jobs;  // those that still take helpers
  std::vector<std::thread> workers;
  bool stopping = false;
  ExecutorCounts counts;

  void Serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (stopping) return;
      Job* job = jobs.front();
      if (--job->helpersLeft == 0) jobs.pop_front();
      ++job->attached;
      lock.unlock();
      const std::int32_t ran = job->RunClaimed();
      lock.lock();
      job->done += ran;
      --job->attached;
      // The caller returns once the job is over: it is not touched after.
      if (job->over()) finished.notify_all();
    }
  }
};

ThreadPool::ThreadPool(int threads) : state_(std::make_unique<State>()) {
  state_->threads = std::max(threads, 1);
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  for (std::thread& worker : state_->workers) worker.join();
}

int ThreadPool::threads() const { return state_->threads; }

void ThreadPool::ForEach(std::int32_t count, int helpers, TaskRef task) {
  State& s = *state_;
  helpers = std::min({helpers, s.threads - 1, count - 1});
  if (helpers <= 0) {
    for (std::int32_t i = 0; i < count; ++i) task(i);
    return;
  }
  Job job{task, count, helpers};
  {
    const std::lock_guard lock(s.mutex);
    // Started as they are first needed; one that cannot be started leaves
    // its share to the others.
    while (static_cast<int>(s.workers.size()) < helpers) {
      try {
        s.workers.emplace_back([&s] { s.Serve(); });
      } catch (const std::system_error&) {
        break;
      }
      ++s.counts.threadsStarted;
    }
    ++s.counts.runs;
    s.counts.tasks += count;
    s.jobs.push_back(&job);
  }
  for (int i = 0; i < helpers; ++i) s.work.notify_one();
  const std::int32_t ran = job.RunClaimed();
  std::unique_lock lock(s.mutex);
  if (const auto at = std::find(s.jobs.begin(), s.jobs.end(), &job); at != s.jobs.end())
    s.jobs.erase(at);
  job.done += ran;
  s.finished.wait(lock, [&] { return job.over(); });
}

ExecutorCounts ThreadPool::counts() const {
  const std::lock_guard lock(state_->mutex);
  return state_->counts;
}

#endif

}  // namespace monocolor
