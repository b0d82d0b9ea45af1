/*
 * Checks how Housekeeper runs its jobs on a single thread of its own: on being woken, after the
 * delay a job returned, and not at all once the job is removed or the housekeeper stopped.
 * Schedules run on a fake clock that moves only when a test advances it, while Runs records from
 * inside the jobs and lets the test wait in real time for a number of runs. The usual sequence is
 * to add, wake, await the run, then advance the clock.
 */
#include "housekeeping/housekeeper.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/clock.h"
#include "logging/thread_name.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Real time, unlike the job delays: it bounds how long a test waits for another thread before it
// fails.
constexpr auto kPatience = seconds(5);

// What the jobs saw when they ran: each run's job, time and thread.
class Runs {
 public:
  struct Run {
    std::string job;
    logging::Time at;
    std::thread::id thread;
    std::string threadName;
  };
  void Note(const std::string& job, logging::Time at) {
    std::lock_guard lock(mutex_);
    // Called from within a job, so the thread id and name are those of the thread that runs it.
    runs_.push_back({job, at, std::this_thread::get_id(), logging::CurrentThreadName()});
    changed_.notify_all();
  }
  // `n` is the total since the start of the test, not a number of further runs. The result is
  // false if the patience runs out first.
  bool Await(size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return runs_.size() >= n; });
  }
  std::vector<Run> All() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Run> runs_;
};

class HousekeeperTest : public ::testing::Test {
 protected:
  logging::FakeClock clock_;
  Runs runs_;
  // Declared after clock_ because members are initialized in order of declaration and this one
  // reads the clock.
  const logging::Time start_ = clock_.Now();
};

TEST_F(HousekeeperTest, OneThreadRunsAPeriodicAndAWokenJobEachOnItsSchedule) {
  Housekeeper housekeeper(clock_);
  // The watchdog's shape: a pass, then again after its next deadline.
  const auto periodic = housekeeper.Add([&] {
    runs_.Note("periodic", clock_.Now());
    return std::chrono::nanoseconds(seconds(5));
  });
  // The evictor's shape: only when woken.
  const auto woken = housekeeper.Add([&] {
    runs_.Note("woken", clock_.Now());
    return Housekeeper::NOT_DUE;
  });
  housekeeper.Wake(periodic);
  ASSERT_TRUE(runs_.Await(1));
  // The clock may move only once the housekeeper's thread waits on it. Otherwise the next deadline
  // could be reckoned from the advanced time and the expected times would be off.
  ASSERT_TRUE(clock_.AwaitWaiters(1));

  clock_.Advance(seconds(3));
  housekeeper.Wake(woken);
  ASSERT_TRUE(runs_.Await(2));
  // Running the woken job does not move the other's deadline.
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  // 3 + 2 seconds reach the deadline set at 0. Had the woken job at 3 restarted the delay, the
  // next periodic run would come at 8 and this wait would fail.
  clock_.Advance(seconds(2));
  ASSERT_TRUE(runs_.Await(3));
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  clock_.Advance(seconds(5));
  ASSERT_TRUE(runs_.Await(4));
  housekeeper.Wake(woken);
  ASSERT_TRUE(runs_.Await(5));
  ASSERT_TRUE(clock_.AwaitWaiters(1));
  housekeeper.Stop();

  const struct {
    const char* job;
    std::chrono::nanoseconds at;
  } expected[] = {
      {"periodic", seconds(0)},  {"woken", seconds(3)},  {"periodic", seconds(5)},
      {"periodic", seconds(10)}, {"woken", seconds(10)},
  };
  const std::vector<Runs::Run> all = runs_.All();
  ASSERT_EQ(all.size(), std::size(expected));
  std::set<std::thread::id> threads;
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].job, expected[i].job) << i;
    EXPECT_EQ(all[i].at - start_, expected[i].at) << i;
    threads.insert(all[i].thread);
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  // Where the test cannot read its own thread's name, the name a job saw is not checked either.
  if (!logging::CurrentThreadName().empty()) {
    EXPECT_EQ(all[0].threadName, "orvane-house");
  }
}

TEST_F(HousekeeperTest, AJobWokenWithoutPauseDoesNotHoldBackADueOne) {
  Housekeeper housekeeper(clock_);
  // Declared ahead of Add because the job uses its own id. It does not run before the first Wake,
  // by which time the id has been assigned.
  Housekeeper::JobId busy = 0;
  busy = housekeeper.Add([&] {
    runs_.Note("busy", clock_.Now());
    // Wakes itself during its own run, so this job is due again as soon as it ends.
    housekeeper.Wake(busy);  // as a cache that records without pause wakes its evictor
    return Housekeeper::NOT_DUE;
  });
  const auto periodic = housekeeper.Add([&] {
    runs_.Note("periodic", clock_.Now());
    return std::chrono::nanoseconds(seconds(5));
  });
  housekeeper.Wake(periodic);
  housekeeper.Wake(busy);
  ASSERT_TRUE(runs_.Await(10));
  clock_.Advance(seconds(5));
  const size_t before = runs_.All().size();
  // The total before is taken after the clock moved. Four more runs give the periodic job its turn
  // among the busy ones, for two runs in all: one when woken and one at 5 seconds.
  ASSERT_TRUE(runs_.Await(before + 4));
  housekeeper.Stop();
  int periodicRuns = 0;
  for (const Runs::Run& run : runs_.All())
    periodicRuns += run.job == "periodic";
  EXPECT_EQ(periodicRuns, 2);
}

TEST_F(HousekeeperTest, RemoveWaitsForTheRunInProgressAndNoRunFollows) {
  Housekeeper housekeeper(clock_);
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int count = 0;
  const auto job = housekeeper.Add([&] {
    // Only the first run signals and blocks; setting the promise a second time would throw.
    if (++count == 1) {
      entered.set_value();
      released.wait();
    }
    return std::chrono::nanoseconds(seconds(1));
  });
  housekeeper.Wake(job);
  ASSERT_EQ(entered.get_future().wait_for(kPatience), std::future_status::ready);
  // Remove runs on another thread so that the test can see it still blocked after 100 ms and then
  // release the job.
  auto removed = std::async(std::launch::async, [&] { housekeeper.Remove(job); });
  EXPECT_EQ(removed.wait_for(milliseconds(100)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(removed.wait_for(kPatience), std::future_status::ready);

  // The job had asked to run again after one second, so this passes its deadline; only the removal
  // keeps the count at 1.
  clock_.Advance(seconds(10));
  housekeeper.Wake(job);  // a removed job is not woken
  housekeeper.Stop();
  EXPECT_EQ(count, 1);
}

TEST_F(HousekeeperTest, StopEndsTheThreadAndLaterJobsNeverRun) {
  Housekeeper housekeeper(clock_);
  const auto first = housekeeper.Add([&] {
    runs_.Note("first", clock_.Now());
    return std::chrono::nanoseconds(seconds(5));
  });
  housekeeper.Wake(first);
  ASSERT_TRUE(runs_.Await(1));
  housekeeper.Stop();
  housekeeper.Stop();  // idempotent
  // Adding and waking after the stop are accepted but have no effect. Advancing by 10 seconds also
  // passes the first job's deadline of 5, so the single run proves that neither job ran again.
  const auto late = housekeeper.Add([&] {
    runs_.Note("late", clock_.Now());
    return Housekeeper::NOT_DUE;
  });
  housekeeper.Wake(late);
  clock_.Advance(seconds(10));
  EXPECT_EQ(runs_.All().size(), 1u);
}

}  // namespace
}  // namespace orvane
