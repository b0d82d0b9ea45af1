#include "watch/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/clock.h"

namespace vantrel::watch {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// What the tasks did, in order.
class Trace {
 public:
  std::function<void()> Task(std::string name) {
    return [this, name] {
      std::lock_guard lock(mutex_);
      names_.push_back(name);
    };
  }
  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

TEST(WorkerPoolTest, TasksOfOneKeyRunByDueTimeThenBySubmission) {
  logging::FakeClock clock;  // stands still until advanced
  Trace trace;
  WorkerPool pool(clock, 2, 100, 10s);
  const logging::Time now = clock.Now();
  pool.Submit(7, now + 5s, trace.Task("a, due in 5 s"));
  pool.Submit(7, now + 1s, trace.Task("b, due in 1 s"));
  pool.Submit(7, now + 1s, trace.Task("c, due in 1 s"));
  pool.Submit(7, now, trace.Task("d, due now"));
  // A task that is due does not wait behind one that is not.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (trace.Names().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_THAT(trace.Names(), ElementsAre("d, due now"));

  clock.Advance(5s);
  pool.Wait();
  EXPECT_THAT(trace.Names(),
              ElementsAre("d, due now", "b, due in 1 s", "c, due in 1 s", "a, due in 5 s"));
}

TEST(WorkerPoolTest, AHandfulOfThreadsServeManyKeysAndStartWithTheirFirstTask) {
  logging::FakeClock clock;
  clock.SetAutoAdvance(true);
  std::atomic<int> ran{0};
  WorkerPool pool(clock, 3, 1000, 10s);
  EXPECT_EQ(pool.Threads(), 0u);
  for (uint64_t key = 0; key < 500; ++key)
    pool.Submit(key, clock.Now() + 100ms, [&] { ++ran; });
  pool.Wait();
  EXPECT_EQ(ran.load(), 500);
  EXPECT_EQ(pool.Threads(), 3u);
  EXPECT_EQ(pool.Pending(), 0u);
}

TEST(WorkerPoolTest, AFullPoolHoldsAnOutsideCallerForAtMostMaxWaitAndLosesNothing) {
  logging::FakeClock clock;
  clock.SetAutoAdvance(true);
  Trace trace;
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WorkerPool pool(clock, 1, 1, 10s);
  pool.Submit(0, clock.Now(), [&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();                        // running, so no longer queued
  pool.Submit(0, clock.Now(), trace.Task("queued"));  // fills the one place
  const size_t waits = clock.Requested().size();
  pool.Submit(0, clock.Now(), trace.Task("past the bound"));
  ASSERT_GT(clock.Requested().size(), waits);
  EXPECT_EQ(clock.Requested()[waits], 10s);
  release.set_value();
  pool.Wait();
  EXPECT_THAT(trace.Names(), ElementsAre("queued", "past the bound"));
}

TEST(WorkerPoolTest, ATaskSubmittingToAFullPoolNeverWaits) {
  logging::FakeClock clock;
  clock.SetAutoAdvance(true);
  Trace trace;
  WorkerPool pool(clock, 1, 1, 10s);
  pool.Submit(0, clock.Now(), [&] {
    for (int i = 0; i < 3; ++i)
      pool.Submit(0, clock.Now(), trace.Task("from a task " + std::to_string(i)));
  });
  pool.Wait();
  EXPECT_EQ(trace.Names().size(), 3u);
  EXPECT_THAT(clock.Requested(), Not(Contains(10s)));
}

TEST(WorkerPoolTest, WaitCoversLaterTasksThatTasksSubmit) {
  logging::FakeClock clock;
  clock.SetAutoAdvance(true);
  Trace trace;
  WorkerPool pool(clock, 2, 10, 10s);
  pool.Submit(1, clock.Now(), [&] { pool.Submit(1, clock.Now() + 10s, trace.Task("later")); });
  pool.Wait();
  EXPECT_THAT(trace.Names(), ElementsAre("later"));
}

TEST(WorkerPoolTest, FlushRunsWhatIsQueuedAtOnceInDueOrder) {
  logging::FakeClock clock;  // never advanced
  Trace trace;
  WorkerPool pool(clock, 1, 10, 10s);
  pool.Submit(0, clock.Now() + 10s, trace.Task("in 10 s"));
  pool.Submit(0, clock.Now() + 1s, trace.Task("in 1 s"));
  pool.Flush();
  EXPECT_THAT(trace.Names(), ElementsAre("in 1 s", "in 10 s"));
  // Afterwards tasks wait for their time again.
  pool.Submit(0, clock.Now() + 1s, trace.Task("later"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(trace.Names().size(), 2u);
  clock.Advance(1s);
  pool.Wait();
  EXPECT_EQ(trace.Names().size(), 3u);
}

TEST(WorkerPoolTest, DestructionRunsWhatIsQueuedAtOnce) {
  logging::FakeClock clock;  // never advanced
  Trace trace;
  {
    WorkerPool pool(clock, 2, 10, 10s);
    pool.Submit(0, clock.Now() + std::chrono::hours(1), trace.Task("in an hour"));
    pool.Submit(1, clock.Now() + std::chrono::hours(2), [&] {
      // Submitted while the pool drains: runs too.
      pool.Submit(0, clock.Now() + std::chrono::hours(3), trace.Task("from a draining task"));
    });
  }
  EXPECT_THAT(trace.Names(), ::testing::UnorderedElementsAre("in an hour", "from a draining task"));
}

}  // namespace
}  // namespace vantrel::watch
