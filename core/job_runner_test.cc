#include "core/job_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vardek {
namespace {

// Every job runs once, on any number of threads, however few may wait; Wait
// and Finish wait for all added before.
TEST(JobRunnerTest, EveryJobRunsOnceAndFinishWaitsForThem) {
  for (const int threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    constexpr int kJobs = 200;
    std::vector<int> runs(kJobs, 0);
    JobRunner runner(threads, 2);
    for (int k = 0; k < kJobs / 2; ++k) runner.Add([&runs, k] { ++runs[k]; });
    runner.Wait();
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), kJobs / 2);
    for (int k = kJobs / 2; k < kJobs; ++k) runner.Add([&runs, k] { ++runs[k]; });
    runner.Finish();
    EXPECT_EQ(runs, std::vector<int>(kJobs, 1));
    runner.Finish();  // again: nothing left to wait for
  }
}

}  // namespace
}  // namespace vardek
