/*
 * Passes jobs from the adding thread to workers through a bounded queue under one mutex. Adder,
 * workers and Wait share one condition variable, so each change wakes them all to test their own
 * condition. Finishing drains the queue before the threads end.
 */
#include "core/job_runner.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace vardek {

// At least 1: with 0, Add would wait forever for room.
JobRunner::JobRunner(int threads, size_t waiting) : waiting_(std::max<size_t>(waiting, 1)) {
  for (int k = 0; k < threads; ++k) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the threads started do the work
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

JobRunner::~JobRunner() { Finish(); }

void JobRunner::Add(std::function<void()> job) {
  if (threads_.empty()) {
    job();
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.size() < waiting_; });
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void JobRunner::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void JobRunner::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
  // Emptied so that a second Finish, as from the destructor, joins nothing.
  threads_.clear();
}

void JobRunner::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !jobs_.empty() || finishing_; });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Counted under the lock that took the job, so Wait cannot miss it.
      ++running_;
    }
    changed_.notify_all();
    job();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    changed_.notify_all();
  }
}

int JobRunner::ThreadsFor(int most) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // 8 cores with most 3 give 3; an unknown count, 0, gives -1, raised to 0.
  return std::clamp(cores - 1, 0, most);
}

}  // namespace vardek
