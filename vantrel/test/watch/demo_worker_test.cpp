/*
 * Runs a DemoWorker on its own thread against a fake clock and checks the events and log entries
 * it produces. A test hands the worker one watcher through the channel, waits for a cycle to end,
 * reads the recorded events, then advances the clock to release the next cycle. Tear-down stops
 * and joins the thread before the shared members go away.
 */
#include "watch/demo_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "cache/instance_cache.h"
#include "demo/instance_creator.h"
#include "logging/memory_logger.h"
#include "watch/worker_test_support.h"

namespace vantrel::watch {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::AwaitRequests;
using testing::EventRecorder;

class DemoWorkerTest : public ::testing::Test {
 protected:
  // The thread uses the fixture's members through this, so it must be joined before they are
  // destroyed; TearDown does that.
  void Start(const std::string& cls) {
    worker = std::thread([this] { DemoWorker(4, channel, log, env); });
    ASSERT_TRUE(channel.Send(Watcher("root/citrix/euem", cls, recorder.Handler(),
                                     std::make_shared<cache::InstanceCache>())));
  }
  // Lets the worker finish cycle `n` and its processing.
  void AwaitCycle(size_t n) {
    // The worker's n-th request to the clock marks the end of cycle n. Only then is it useful to
    // wait for the tasks, since earlier some might not have been added yet.
    ASSERT_TRUE(AwaitRequests(clock, n));
    tasks.Wait();
  }
  // Stop comes before the join, or the worker could keep waiting on a clock nobody advances. Tasks
  // are awaited last because the worker can add some until it ends. The joinable check covers the
  // test that starts no thread.
  void TearDown() override {
    stop.Request();
    if (worker.joinable()) worker.join();
    tasks.Wait();
  }

  logging::MemoryLogger log;
  logging::FakeClock clock{At(12, 0, 3, 500)};
  TaskGroup tasks;
  StopSignal stop;
  WorkerEnvironment env{clock, nullptr, tasks, stop};
  Channel<Watcher> channel;
  EventRecorder recorder;
  std::thread worker;
};

TEST_F(DemoWorkerTest, ClientStartupWatcherCreatesOneInstancePerCycleAndDeletesThePrevious) {
  Start("Citrix_Euem_ClientStartup");
  AwaitCycle(1);
  auto events = recorder.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, models::kInstanceCreationEvent);
  EXPECT_EQ(events[0].TargetInstance->Class, "Citrix_Euem_ClientStartup");
  EXPECT_EQ(events[0].TargetInstance->StringProperties.at("Timestamp"),
            demo::WmiDateTime(At(12, 0, 3, 500)));
  // From 12:00:03.500 the next multiple of ten seconds is 12:00:10, which is 6.5 s away.
  EXPECT_EQ(clock.Requested().back(), 6500ms) << "aligned to the ten-second grid";
  // Kept so the next cycle can show that the deletion event carries this very object, not an equal
  // copy.
  const auto first = events[0].TargetInstance;

  recorder.Clear();
  clock.Advance(6500ms);
  AwaitCycle(2);
  events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Type, models::kInstanceCreationEvent);
  EXPECT_EQ(events[0].TargetInstance->StringProperties.at("Timestamp"),
            demo::WmiDateTime(At(12, 0, 10)));
  EXPECT_EQ(events[1].Type, models::kInstanceDeletionEvent);
  EXPECT_EQ(events[1].TargetInstance, first);
  // The clock now stands exactly on the grid, so the wait is a full ten seconds.
  EXPECT_EQ(clock.Requested().back(), 10s);

  recorder.Clear();
  clock.Advance(10s);
  AwaitCycle(3);
  events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  // The record deleted in the third cycle is the one created in the second, at 12:00:10, so one
  // instance is replaced at a time.
  EXPECT_EQ(events[1].TargetInstance->StringProperties.at("Timestamp"),
            demo::WmiDateTime(At(12, 0, 10)));

  const auto spawned = log.Find("Spawning DemoWorker");
  ASSERT_TRUE(spawned.has_value());
  EXPECT_EQ(spawned->level, logging::Level::Info);
  EXPECT_EQ(spawned->Field("worker"), "4");
  EXPECT_TRUE(spawned->Field("thread").has_value());
  EXPECT_THAT(*spawned->Field("watcher"), ::testing::HasSubstr("Citrix_Euem_ClientStartup"));
}

// The worker still cycles for this class, as the second wait shows, but it creates no events and
// logs nothing beyond its start.
TEST_F(DemoWorkerTest, OtherWatchersStayQuiet) {
  Start("Citrix_Euem_SessionTerminate");
  AwaitCycle(1);
  clock.Advance(10s);
  AwaitCycle(2);
  EXPECT_TRUE(recorder.Events().empty());
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].message, "Spawning DemoWorker");
}

// Called directly on the test's thread, so it must return by itself. The empty log shows that the
// start message is written only once a watcher has arrived.
TEST_F(DemoWorkerTest, EndsAtOnceWhenTheChannelIsClosedWithoutARecord) {
  channel.Close();
  DemoWorker(1, channel, log, env);
  EXPECT_TRUE(log.Entries().empty());
}

}  // namespace
}  // namespace vantrel::watch
