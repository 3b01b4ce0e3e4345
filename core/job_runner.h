// Work that splits into parts sharing nothing, run on a few threads beside
// the caller's while the caller makes the next parts.
//
// Jobs start in the order they are added; each writes only what it owns, so
// the result is the same on any number of threads. Where no thread can be
// started the jobs run on the caller's thread, in Add.
#ifndef VARDEK_CORE_JOB_RUNNER_H_
#define VARDEK_CORE_JOB_RUNNER_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vardek {

class JobRunner {
 public:
  // Up to `threads` threads (0: every job runs in Add); Add waits while
  // `waiting` jobs have not started, so that the parts made ahead stay few.
  JobRunner(int threads, size_t waiting);
  // Finish.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs `job`, which must not throw, on one of the threads. Throws
  // std::bad_alloc when memory runs out (the job is not run).
  void Add(std::function<void()> job);
  // Waits until every job added is done; the threads stay for more.
  void Wait();
  // Waits until every job added is done; the threads end.
  void Finish();

  // Threads for work of the caller's size: one fewer than the machine's
  // cores (the caller's thread makes the parts), at most `most`.
  static int ThreadsFor(int most);

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  size_t running_ = 0;
  size_t waiting_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vardek

#endif  // VARDEK_CORE_JOB_RUNNER_H_
