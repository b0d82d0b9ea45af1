/*
 * Runs TimedWorker on a thread of its own against a scripted querier and a fake clock, then checks
 * the waits it asked for, its log entries and the events its polls led to. The worker first
 * receives its watcher through the channel, then alternates between a query and a wait, while the
 * results are processed in the task group. Once the script is used up, the next query requests the
 * stop, which ends the worker. Shorter tests at the end cover TimeToNextTick, StopSignal and
 * Channel by themselves.
 */
#include "watch/timed_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cache/instance_cache.h"
#include "logging/memory_logger.h"
#include "watch/worker_test_support.h"

namespace vantrel::watch {
namespace {

using namespace std::chrono_literals;
using testing::At;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EventRecorder;
using testing::Instance;

// Marks the error that the fixture returns after the script, so that PollErrors() can tell it from
// the scripted ones.
constexpr const char* kStopped = "stopped by the test";

class TimedWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.releaseHeap = [this] { ++heapReleases; };
    env.initializeCom = [] { return Status(); };
    env.uninitializeCom = [this] { ++comReleases; };
    // Each poll waits for the previous poll's processing, so events come in poll order.
    querier.BeforeEachCall([this] { tasks.Wait(); });
    // The call after the script ends the worker at its next wait.
    querier.AfterScript([this] {
      // Requested inside the query, hence before the worker comes to its next wait. That wait ends
      // at once and does not show up in clock.Requested(), so the tests list waits for scripted
      // polls only.
      stop.Request();
      return Expected<wmi::Instances>(Error{kStopped});
    });
  }

  // Runs the worker through the querier's script in virtual time that jumps over every wait.
  void Run() {
    clock.SetAutoAdvance(true);
    // The worker must be running before the Send below, which blocks until someone receives the
    // watcher.
    std::thread worker([this] { TimedWorker(3, channel, log, env); });
    EXPECT_TRUE(
        channel.Send(Watcher("root/citrix/euem", "Citrix_Euem_ClientStartup", recorder.Handler(),
                             std::make_shared<cache::InstanceCache>())));
    // The worker can end while its last result is still being processed, so the tasks are awaited
    // as well before a test reads the events.
    worker.join();
    tasks.Wait();
  }

  // Leaves out the error that ends the script; it is logged like any other failed poll and would
  // add one entry to each list.
  std::vector<logging::LogEntry> PollErrors() {
    std::vector<logging::LogEntry> entries;
    for (auto& e : log.FindAll("Error receiving event")) {
      if (e.Field("error") != kStopped) entries.push_back(e);
    }
    return entries;
  }

  std::vector<std::string> FieldOf(const std::vector<logging::LogEntry>& entries,
                                   const std::string& name) {
    std::vector<std::string> values;
    for (const auto& e : entries)
      values.push_back(e.Field(name).value_or("<none>"));
    return values;
  }

  logging::MemoryLogger log;
  logging::FakeClock clock{At(12, 0, 0)};
  testing::ScriptedQuerier querier;
  TaskGroup tasks;
  StopSignal stop;
  // Built from the clock, querier, tasks and stop signal above. Members are initialised in the
  // order of their declaration, so these must stay ahead of it.
  WorkerEnvironment env{clock, &querier, tasks, stop};
  Channel<Watcher> channel;
  EventRecorder recorder;
  // Atomic because the worker's thread may count while the test's thread reads.
  std::atomic<int> heapReleases{0};
  std::atomic<int> comReleases{0};
};

TEST_F(TimedWorkerTest, FailedPollsBackOffAndCount) {
  for (int i = 0; i < 7; ++i)
    querier.AddError("connect failed");
  Run();
  // The pause grows with the number of errors in a row and stays at 1800 s from the fifth on.
  EXPECT_THAT(clock.Requested(), ElementsAre(5s, 15s, 60s, 300s, 1800s, 1800s, 1800s));
  const auto errors = PollErrors();
  EXPECT_THAT(FieldOf(errors, "errorCount"), ElementsAre("1", "2", "3", "4", "5", "6", "7"));
  EXPECT_THAT(FieldOf(errors, "sleepTime"),
              ElementsAre("5", "15", "60", "300", "1800", "1800", "1800"));
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].level, logging::Level::Error);
  // A position of 0 means that the line starts with this text; the thread's value after it varies.
  EXPECT_EQ(errors[0].Text().find("ERROR Error receiving event error=connect failed errorCount=1 "
                                  "sleepTime=5 thread="),
            0u)
      << errors[0].Text();
  EXPECT_EQ(errors[0].Field("worker"), "3");
  // The watcher is dumped after its error was counted, so the first failure already shows 1.
  EXPECT_THAT(*errors[0].Field("watcher"), ::testing::HasSubstr("Errors:1"));
  EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(TimedWorkerTest, ASuccessResetsTheBackOff) {
  querier.AddError("e1");
  querier.AddError("e2");
  querier.AddResult({});
  querier.AddError("e3");
  Run();
  // 12:00:00 + 5 s + 15 s is on the grid, so the success waits a full period.
  EXPECT_THAT(clock.Requested(), ElementsAre(5s, 15s, 10s, 5s));
  // The success set the count back to zero, so e3 is a first error again and pauses 5 s, not the
  // 60 s of a third.
  EXPECT_THAT(FieldOf(PollErrors(), "errorCount"), ElementsAre("1", "2", "1"));
}

// Each query sets the clock as if it had taken that long, and the wait is measured from the time
// after it. From 12:00:07.25 it is 2.75 s to the mark at :10; exactly on a mark it is a full 10 s;
// from 12:00:59.999 it is 1 ms.
TEST_F(TimedWorkerTest, SuccessfulPollsSleepToTheNextTenSecondMark) {
  querier.AddResult({});
  querier.Add([this] {
    clock.Set(At(12, 0, 7, 250));
    return Expected<wmi::Instances>(wmi::Instances{});
  });
  querier.Add([this] {
    clock.Set(At(12, 0, 10));
    return Expected<wmi::Instances>(wmi::Instances{});
  });
  querier.Add([this] {
    clock.Set(At(12, 0, 59, 999));
    return Expected<wmi::Instances>(wmi::Instances{});
  });
  Run();
  EXPECT_THAT(clock.Requested(), ElementsAre(10s, 2750ms, 10s, 1ms));
}

TEST_F(TimedWorkerTest, ResourceUtilizationEverySixCyclesHeapReleaseEveryThirty) {
  for (int i = 0; i < 31; ++i)
    querier.AddResult({});
  Run();
  const auto entries = log.FindAll("Resource utilization");
  // The count is logged as it was before the poll, so the first of the 31 polls shows 0 and the
  // last shows 30.
  EXPECT_THAT(FieldOf(entries, "Cycles"), ElementsAre("0", "6", "12", "18", "24", "30"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].level, logging::Level::Info);
  EXPECT_EQ(entries[0].Field("AlreadyProcessed"), "0");
  EXPECT_EQ(entries[0].Field("Watcher"), "Citrix_Euem_ClientStartup");
  // Two releases in 31 polls, at counts 0 and 30.
  EXPECT_EQ(heapReleases.load(), 2);
  // The 31 scripted polls and the one that requests the stop.
  EXPECT_EQ(querier.Calls().size(), 32u);
  EXPECT_EQ(querier.Calls()[0],
            std::make_pair(std::string("root/citrix/euem"),
                           std::string("SELECT * FROM Citrix_Euem_ClientStartup")));
}

TEST_F(TimedWorkerTest, AFailedPollNeitherCreatesNorDeletes) {
  const auto a = Instance("Citrix_Euem_ClientStartup", "a");
  querier.AddResult({a});
  querier.AddError("gone away");
  // Equal in content to the first record but another object, so the check of the deletion below
  // can tell which of the two the cache held.
  const auto again = Instance("Citrix_Euem_ClientStartup", "a");
  querier.AddResult({again});
  querier.AddResult({});
  Run();
  const auto events = recorder.Events();
  // Had the failed poll counted as an empty result, it would have deleted the instance and the
  // third poll created it again, making four events.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Type, models::kInstanceCreationEvent);
  EXPECT_EQ(events[1].Type, models::kInstanceDeletionEvent);
  EXPECT_EQ(events[0].TargetInstance, a);
  EXPECT_EQ(events[1].TargetInstance, again) << "the cache keeps the latest record of a hash";
  EXPECT_EQ(log.Count("Skipping duplicated instance"), 1u);
}

TEST_F(TimedWorkerTest, APollWhoseProcessingOverrunsTheNextMarkReportsEachInstanceOnce) {
  // The first poll's processing is held in its first handler call until the worker has made
  // the next poll, as a large poll's processing that runs past the next mark would be.
  constexpr const char* kSkipped =
      "Skipping the result of a poll: the last one is still being processed";
  // Removes the fixture's wait for the tasks before each query. With it the second query would
  // wait for the handler, while the handler waits for the log entry that only the second poll
  // brings.
  querier.BeforeEachCall({});
  querier.AddResult({Instance("C", "a"), Instance("C", "b")});
  querier.AddResult({Instance("C", "a"), Instance("C", "b")});
  querier.Add([this] {
    tasks.Wait();  // the held processing has finished by the poll after
    return Expected<wmi::Instances>(wmi::Instances{Instance("C", "a"), Instance("C", "b")});
  });
  std::atomic<bool> held{false};
  HandlerFunc record = recorder.Handler();
  HandlerFunc holding = [&](const models::GenericEvent& event) {
    // Only the first call sees false here and holds; later calls record at once.
    if (!held.exchange(true)) {
      // Measured in real time, as the fake clock jumps ahead. It keeps a worker that logs no skip
      // from hanging the test: the checks below fail instead.
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!log.Contains(kSkipped) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    }
    return record(event);
  };

  clock.SetAutoAdvance(true);
  std::thread worker([this] { TimedWorker(3, channel, log, env); });
  EXPECT_TRUE(channel.Send(
      Watcher("root/citrix/euem", "C", holding, std::make_shared<cache::InstanceCache>())));
  worker.join();
  tasks.Wait();

  std::vector<std::string> created;
  for (const auto& event : recorder.Events()) {
    EXPECT_EQ(event.Type, models::kInstanceCreationEvent);
    created.push_back(event.TargetInstance->StringProperties.at("InstanceId"));
  }
  // The second poll came before a and b had both been processed, and its result was dropped whole.
  // The third found both in the cache, so neither is created twice.
  EXPECT_THAT(created, ElementsAre("a", "b"));
  const auto skipped = log.FindAll(kSkipped);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, logging::Level::Debug);
  EXPECT_EQ(skipped[0].Field("Watcher"), "C");
  // Three scripted polls and the one that requests the stop: a skipped result does not end the
  // rounds.
  EXPECT_EQ(querier.Calls().size(), 4u);
}

TEST_F(TimedWorkerTest, LogsItsStartAndCarriesOnWhenComFails) {
  // Must be replaced before Run() starts the worker, which sets up COM ahead of receiving its
  // watcher.
  env.initializeCom = [] { return Status(Error{"CoInitializeEx failed with code 0x80010106", 1}); };
  querier.AddResult({});
  Run();
  const auto lines = log.Entries();
  // Fatal, because the entries are read by index below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].message, "Calling CoInitialize");
  EXPECT_EQ(lines[0].level, logging::Level::Trace);
  EXPECT_EQ(lines[1].message, "Error calling CoInitialize");
  EXPECT_EQ(lines[1].level, logging::Level::Error);
  EXPECT_EQ(lines[1].Field("error"), "CoInitializeEx failed with code 0x80010106");
  EXPECT_EQ(lines[1].Field("worker"), "3");
  EXPECT_EQ(lines[2].message, "Spawning TimedWorker");
  EXPECT_EQ(lines[2].Field("worker"), "3");
  EXPECT_TRUE(lines[2].Field("thread").has_value());
  EXPECT_THAT(*lines[2].Field("watcher"), ::testing::HasSubstr("Class:Citrix_Euem_ClientStartup"));
  EXPECT_GE(querier.Calls().size(), 2u);
}

TEST_F(TimedWorkerTest, EndsAtOnceWhenTheChannelIsClosedWithoutARecord) {
  channel.Close();
  // Called on the test's own thread, since it returns without waiting for a watcher. COM is
  // released even so, while the start is logged only for a worker that received one.
  TimedWorker(1, channel, log, env);
  EXPECT_EQ(comReleases.load(), 1);
  EXPECT_FALSE(log.Contains("Spawning TimedWorker"));
  EXPECT_TRUE(querier.Calls().empty());
}

TEST_F(TimedWorkerTest, StopsAtItsWaitInRealTimeWithoutAutoAdvance) {
  // Replaces the step that requests the stop, so that only the test can end this worker.
  querier.AfterScript([] { return Expected<wmi::Instances>(wmi::Instances{}); });
  std::thread worker([this] { TimedWorker(1, channel, log, env); });
  EXPECT_TRUE(channel.Send(
      Watcher("ns", "Cls", recorder.Handler(), std::make_shared<cache::InstanceCache>())));
  // The first poll is done and the worker has asked for its wait. The clock stands still, so
  // without the stop that wait would not end; a single query at the end shows that no further poll
  // followed.
  EXPECT_TRUE(testing::AwaitRequests(clock, 1));
  stop.Request();
  worker.join();
  EXPECT_EQ(querier.Calls().size(), 1u);
}

// The result is above zero and at most 10 s: a time on a mark gets the whole period and not zero,
// which would poll twice at the same mark. The last case shows that nanoseconds count too.
TEST(TimeToNextTickTest, AlignsToTheTenSecondGrid) {
  EXPECT_EQ(TimeToNextTick(At(12, 0, 7, 250)), 2750ms);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 10)), 10s);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 0)), 10s);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 55, 1)), 4999ms);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 0) + 1ns), 10s - 1ns);
}

TEST(StopSignalTest, ARequestWakesEverySleeperAndLaterSleepsReturnAtOnce) {
  logging::FakeClock clock;
  StopSignal stop;
  std::vector<std::thread> sleepers;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&] {
      // True means that the stop ended the sleep. The clock does not move in this test, so the
      // hour cannot run out.
      if (stop.SleepFor(clock, std::chrono::hours(1))) ++woken;
    });
  }
  // All three must be asleep before the request, or a late one would only test the case of a sleep
  // begun after it.
  ASSERT_TRUE(clock.AwaitWaiters(3));
  stop.Request();
  for (std::thread& t : sleepers)
    t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_TRUE(stop.SleepFor(clock, std::chrono::hours(1)));
  // The sleepers have also left the clock's list of waiters.
  EXPECT_EQ(clock.Waiters(), 0);
}

TEST(ChannelTest, SendWaitsForAReceiverAndCloseEndsReceivers) {
  Channel<int> channel;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(channel.Send(7));
    sent = true;
  });
  // Gives Send time to return too early. A sender that is slow to start leaves the flag false as
  // well, so a slow machine cannot make this check fail.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load()) << "nobody has taken the value yet";
  EXPECT_EQ(channel.Receive(), 7);
  sender.join();
  EXPECT_TRUE(sent.load());
  channel.Close();
  // Once closed, both ends return at once: Receive without a value, and Send with false, though
  // nobody is there to take the 8.
  EXPECT_EQ(channel.Receive(), std::nullopt);
  EXPECT_FALSE(channel.Send(8));
}

}  // namespace
}  // namespace vantrel::watch
