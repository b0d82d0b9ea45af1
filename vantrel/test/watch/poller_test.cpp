#include "watch/poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/memory_logger.h"
#include "storage/durable_file.h"
#include "testing/gate.h"
#include "watch/memory_file.h"
#include "watch/worker_test_support.h"

namespace vantrel::watch {
namespace {

using namespace std::chrono_literals;
using testing::At;
using ::testing::ElementsAre;
using testing::Eventually;
using testing::Instance;
using ::testing::IsEmpty;
using vantrel::testing::Gate;

const std::string kA = "Citrix_Euem_ClientConnect";
const std::string kB = "Citrix_Euem_RoundTrip";

class PollerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate_.Open();  // a query the test held up ends, so that the poller can stop
    poller_.reset();
  }

  // Starts the rounds over classes A and B; `onRound` runs inside each round's handler call.
  void Start(std::function<void()> onRound = nullptr, bool demo = false) {
    Poller::Environment env;
    env.demo = demo;
    env.clock = &clock_;
    env.querier = querier_;
    env.initializeCom = [this] {
      ++comStarts_;
      return comResult_;
    };
    env.uninitializeCom = [this] { ++comEnds_; };
    env.releaseHeap = [this] { ++heapReleases_; };
    env.random = [this] { return random_; };
    env.memory = memory_;
    poller_ = std::make_unique<Poller>(
        log_,
        std::vector<WatchedClass>{{"root/citrix/euem", kA, sessionProperty_},
                                  {"root/citrix/euem", kB, sessionProperty_}},
        [this, onRound](std::vector<models::GenericEvent> events) {
          {
            std::lock_guard lock(mutex_);
            rounds_.push_back(std::move(events));
          }
          if (onRound) onRound();
        },
        env);
    poller_->Start();
  }

  // Waits until `n` rounds have finished and the next one waits for its mark.
  void AwaitRound(uint64_t n) {
    ASSERT_TRUE(Eventually([&] { return poller_->Rounds() >= n; })) << "round " << n;
    ASSERT_TRUE(clock_.AwaitWaiters(1));
  }
  // Moves the clock to the next mark and waits for the round there.
  void NextRound() {
    const uint64_t done = poller_->Rounds();
    clock_.Advance(TimeToNextTick(clock_.Now()));
    AwaitRound(done + 1);
  }

  // "<class>:create:<id>" / "<class>:delete:<id>" per event of round `i` (0-based).
  std::vector<std::string> Round(size_t i) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    if (i >= rounds_.size()) return {"<no such round>"};
    for (const auto& e : rounds_[i]) {
      const std::string kind = e.Type == models::kInstanceCreationEvent ? "create:" : "delete:";
      names.push_back(e.TargetInstance->Class.substr(12) + ":" + kind +
                      e.TargetInstance->StringProperties.at("InstanceId"));
    }
    return names;
  }
  size_t HandledRounds() {
    std::lock_guard lock(mutex_);
    return rounds_.size();
  }

  logging::MemoryLogger log_;
  logging::FakeClock clock_{At(12, 0, 0)};
  std::shared_ptr<testing::ScriptedQuerier> querier_ = std::make_shared<testing::ScriptedQuerier>();
  std::atomic<int> comStarts_{0}, comEnds_{0}, heapReleases_{0};
  Status comResult_;
  double random_ = 0.0;
  std::mutex mutex_;
  std::vector<std::vector<models::GenericEvent>> rounds_;
  Gate gate_;
  std::shared_ptr<WatchersMemory> memory_;  // none unless a test makes one
  std::string sessionProperty_;
  std::unique_ptr<Poller> poller_;
};

TEST_F(PollerTest, ARoundHandsOnEveryClassesEventsTogetherThenWaitsForTheNextMark) {
  querier_->AddResult(kA, {Instance(kA, "a1")});
  querier_->AddResult(kB, {Instance(kB, "b1"), Instance(kB, "b2")});
  querier_->AddResult(kA, {Instance(kA, "a2")});
  querier_->AddResult(kB, {Instance(kB, "b1"), Instance(kB, "b2")});
  clock_.Advance(7250ms);  // the first round runs at once, at 12:00:07.25
  Start();
  AwaitRound(1);
  EXPECT_THAT(Round(0),
              ElementsAre("ClientConnect:create:a1", "RoundTrip:create:b1", "RoundTrip:create:b2"));
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : rounds_[0])
      EXPECT_EQ(e.TimeCreated, At(12, 0, 7, 250));
  }
  EXPECT_EQ(clock_.Requested().back(), 2750ms) << "to the mark at 12:00:10";

  NextRound();
  EXPECT_THAT(Round(1), ElementsAre("ClientConnect:create:a2", "ClientConnect:delete:a1"));
  EXPECT_EQ(clock_.Requested().back(), 10s);
  // A round without a change calls no handler.
  NextRound();
  EXPECT_THAT(Round(2),
              ::testing::UnorderedElementsAre("ClientConnect:delete:a2", "RoundTrip:delete:b1",
                                              "RoundTrip:delete:b2"));
  EXPECT_EQ(Round(2)[0], "ClientConnect:delete:a2") << "the classes in the order they are watched";
  NextRound();
  EXPECT_EQ(HandledRounds(), 3u);
  EXPECT_EQ(poller_->PollRoundsLate(), 0u);

  // Each class queries on a thread of its own, with COM set up once for the thread's life.
  poller_->Stop();
  EXPECT_EQ(comStarts_.load(), 2);
  EXPECT_EQ(comEnds_.load(), 2);
  EXPECT_EQ(log_.FindAll("Spawning TimedWorker").size(), 2u);
}

TEST_F(PollerTest, AFailedClassKeepsItsCacheAndBacksOffWithJitterWhileTheOthersGoOn) {
  random_ = 0.5;  // three quarters of each back-off
  querier_->AddResult(kA, {Instance(kA, "a1")});
  querier_->AddError(kA, "RPC server unavailable");
  querier_->AddError(kA, "RPC server unavailable");
  querier_->AddResult(kA, {Instance(kA, "a1"), Instance(kA, "a2")});
  for (int i = 0; i < 6; ++i)
    querier_->AddResult(kB, {Instance(kB, "b" + std::to_string(i))});
  Start();
  AwaitRound(1);
  NextRound();  // 12:00:10: A fails, B goes on
  EXPECT_THAT(Round(1), ElementsAre("RoundTrip:create:b1", "RoundTrip:delete:b0"));
  auto errors = log_.FindAll("Error receiving event");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, logging::Level::Error);
  EXPECT_EQ(errors[0].Field("error"), "RPC server unavailable");
  EXPECT_EQ(errors[0].Field("errorCount"), "1");
  EXPECT_EQ(errors[0].Field("sleepTime"), "4") << "3.75 s, in whole seconds";
  EXPECT_EQ(errors[0].Field("worker"), "1");

  NextRound();  // 12:00:20: past its pause, A fails again and pauses 11.25 s
  errors = log_.FindAll("Error receiving event");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].Field("errorCount"), "2");
  EXPECT_EQ(errors[1].Field("sleepTime"), "11");
  NextRound();  // 12:00:30: still pausing, A is not asked
  EXPECT_THAT(Round(3), ElementsAre("RoundTrip:create:b3", "RoundTrip:delete:b2"));
  NextRound();  // 12:00:40: A answers; a1 was kept through the failures
  EXPECT_THAT(Round(4),
              ElementsAre("ClientConnect:create:a2", "RoundTrip:create:b4", "RoundTrip:delete:b3"));
  size_t askedA = 0;
  for (const auto& [ns, query] : querier_->Calls())
    askedA += query == "SELECT * FROM " + kA;
  EXPECT_EQ(askedA, 4u);
}

TEST_F(PollerTest, BackOffIsDrawnBetweenHalfAndTheWholeOfItsStep) {
  const struct {
    int64_t errors;
    double random;
    std::chrono::nanoseconds pause;
  } cases[] = {
      {0, 0.0, 2500ms}, {0, 1.0, 5s},   {1, 0.0, 7500ms}, {2, 0.5, 45s},   {3, 1.0, 300s},
      {4, 0.0, 900s},   {9, 0.0, 900s}, {4, 7.0, 1800s},  {4, -1.0, 900s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Poller::Backoff(c.errors, [&] { return c.random; }), c.pause)
        << c.errors << " errors, " << c.random;
  }
}

TEST_F(PollerTest, ALateQueryFailsOnlyItsClassAndItsLateAnswerIsNotUsed) {
  querier_->Add(kA, [&] {
    gate_.Enter();
    return Expected<wmi::Instances>(wmi::Instances{Instance(kA, "stale")});
  });
  querier_->AddResult(kA, {Instance(kA, "a1")});
  std::atomic<bool> answeredB{false};
  querier_->Add(kB, [&] {
    answeredB = true;
    return Expected<wmi::Instances>(wmi::Instances{Instance(kB, "b1")});
  });
  Start();
  ASSERT_TRUE(gate_.AwaitEntered());
  ASSERT_TRUE(clock_.AwaitWaiters(1));  // the round waits for A's answer
  // B's answer is in before the time runs out (its query thread hands it over right after its
  // query returns; a slow machine, such as one under a sanitizer, needs a moment for that).
  ASSERT_TRUE(Eventually([&] { return answeredB.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  clock_.Advance(kQueryTimeout);
  // The first round, due at 12:00:10, ends at 12:00:30: the mark at 12:00:20 had no round of its
  // own. The next one follows at once, without A, whose query still runs; then the rounds wait
  // for the mark at 12:00:40.
  AwaitRound(2);
  EXPECT_THAT(Round(0), ElementsAre("RoundTrip:create:b1"));
  EXPECT_THAT(Round(1), ElementsAre("RoundTrip:delete:b1"));
  EXPECT_EQ(poller_->PollRoundsLate(), 1u);
  const auto errors = log_.FindAll("Error receiving event");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Field("error"), "no answer within 30s");

  gate_.Open();
  ASSERT_TRUE(Eventually([&] { return log_.Contains("A late answer was not used"); }));
  NextRound();  // past the pause: A is asked afresh, and its late answer is not used
  EXPECT_THAT(Round(2), ElementsAre("ClientConnect:create:a1"));
  EXPECT_EQ(querier_->Calls().size(), 5u);
}

TEST_F(PollerTest, ARoundThatOverrunsTheNextMarkIsFollowedAtOnceAndLosesNothing) {
  // The second round's recording takes 25 s: the marks at :20 and :30 pass meanwhile.
  querier_->AddResult(kA, {Instance(kA, "a1")});
  querier_->AddResult(kA, {Instance(kA, "a1"), Instance(kA, "a2")});
  querier_->AddResult(kA, {Instance(kA, "a1"), Instance(kA, "a2"), Instance(kA, "a3")});
  querier_->AddResult(
      kA, {Instance(kA, "a1"), Instance(kA, "a2"), Instance(kA, "a3"), Instance(kA, "a4")});
  std::atomic<int> round{0};
  Start([&] {
    const int n = ++round;
    if (n == 2 || n == 3) clock_.Advance(25s);
  });
  AwaitRound(1);
  // The third round follows at once (12:00:35) and overruns as well, up to 12:01:00.
  clock_.Advance(TimeToNextTick(clock_.Now()));
  AwaitRound(3);
  EXPECT_EQ(poller_->PollRoundsLate(), 4u);
  EXPECT_THAT(Round(1), ElementsAre("ClientConnect:create:a2"));
  EXPECT_THAT(Round(2), ElementsAre("ClientConnect:create:a3"));
  // One warning for both: at most one a minute.
  const auto warnings =
      log_.FindAll("A poll round ran past the next mark; the next round starts at once");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warning);
  EXPECT_EQ(warnings[0].Field("marksSkipped"), "2");

  AwaitRound(4);  // at once again, at 12:01:00; it finishes in time
  EXPECT_THAT(Round(3), ElementsAre("ClientConnect:create:a4"));
  EXPECT_EQ(clock_.Requested().back(), 10s);
  EXPECT_EQ(poller_->PollRoundsLate(), 4u);
}

// The first round runs at once and is due at the first mark: it is late only once it runs past
// the mark after that one.
TEST_F(PollerTest, TheFirstRoundIsDueAtTheFirstMark) {
  const struct {
    std::chrono::nanoseconds start;  // into the minute
    std::chrono::nanoseconds takes;
    uint64_t late;
    std::chrono::nanoseconds next;  // the wait for the second round; 0 when it follows at once
  } cases[] = {
      {7250ms, 1s, 0, 1750ms},  // ends at :08.25, before its mark: the next at :10
      {7250ms, 5s, 0, 7750ms},  // ends at :12.25, past its mark: the next at :20
      {0s, 10s, 0, 10s},        // starts on the mark at :00, is due at :10 and ends there
      {7250ms, 15s, 1, 0s},     // ends at :22.25: the mark at :20 had no round
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start.count()) + " ns into the minute, takes " +
                 std::to_string(c.takes.count()) + " ns");
    poller_.reset();
    log_.Clear();
    // To the start of the next minute, then into it.
    clock_.Advance(60s - (clock_.Now().Civil().second * 1s +
                          std::chrono::nanoseconds(clock_.Now().Civil().nanosecond)));
    clock_.Advance(c.start);
    querier_->AddResult(kA, {Instance(kA, "first")});
    std::atomic<int> round{0};
    Start([&] {
      if (++round == 1) clock_.Advance(c.takes);
    });
    AwaitRound(c.next == 0s ? 2 : 1);
    EXPECT_EQ(poller_->PollRoundsLate(), c.late);
    EXPECT_EQ(log_.Contains("A poll round ran past the next mark; the next round starts at once"),
              c.late != 0);
    if (c.next != 0s) {
      EXPECT_EQ(clock_.Requested().back(), c.next);
      EXPECT_EQ(poller_->Rounds(), 1u);
    }
  }
}

TEST_F(PollerTest, UtilisationEverySixCyclesHeapReleaseEveryThirtyRoundsAndComFailureCarriesOn) {
  comResult_ = Error{"CoInitializeEx failed"};
  Start();
  AwaitRound(1);
  for (int i = 0; i < 30; ++i)
    NextRound();
  // Rounds 1, 7, 13, 19, 25 and 31 log each class's cache; rounds 1 and 31 release the heap.
  const auto utilization = log_.FindAll("Resource utilization");
  ASSERT_EQ(utilization.size(), 12u);
  EXPECT_EQ(utilization[2].Field("Cycles"), "6");
  EXPECT_EQ(utilization[2].Field("Watcher"), kA);
  EXPECT_EQ(heapReleases_.load(), 2);
  const auto com = log_.FindAll("Error calling CoInitialize");
  ASSERT_EQ(com.size(), 2u);
  EXPECT_EQ(com[0].Field("error"), "CoInitializeEx failed");
  EXPECT_EQ(querier_->Calls().size(), 62u) << "the queries go on";
}

// Demo mode's rounds ask made-up sources: no COM, no utilisation entries, no heap release.
TEST_F(PollerTest, DemoRoundsSetUpNoComAndLogNoUtilisation) {
  querier_->AddResult(kA, {Instance(kA, "a1")});
  Start(nullptr, /*demo=*/true);
  AwaitRound(1);
  NextRound();
  poller_->Stop();
  EXPECT_EQ(comStarts_.load(), 0);
  EXPECT_EQ(comEnds_.load(), 0);
  EXPECT_EQ(heapReleases_.load(), 0);
  EXPECT_EQ(log_.FindAll("Spawning DemoWorker").size(), 2u);
  EXPECT_THAT(log_.FindAll("Spawning TimedWorker"), IsEmpty());
  EXPECT_THAT(log_.FindAll("Calling CoInitialize"), IsEmpty());
  EXPECT_THAT(log_.FindAll("Resource utilization"), IsEmpty());
  EXPECT_THAT(Round(0), ElementsAre("ClientConnect:create:a1"));
}

TEST_F(PollerTest, StopEndsTheWaitForTheNextMarkInRealTime) {
  Start();
  AwaitRound(1);
  const auto started = std::chrono::steady_clock::now();
  poller_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(poller_->Rounds(), 1u);
  EXPECT_THAT(log_.FindAll("Error receiving event"), IsEmpty());
}

// A stop that comes while a round is recorded lets the round finish, and the marks that pass
// meanwhile are no late round: nothing is logged once the rounds have stopped.
TEST_F(PollerTest, AStopDuringARoundsRecordingEndsTheRoundsWithoutALateRound) {
  querier_->AddResult(kA, {Instance(kA, "a1")});
  Gate recording;
  Start([&] { recording.Enter(); });
  ASSERT_TRUE(recording.AwaitEntered());
  auto stopped = std::async(std::launch::async, [&] { poller_->Stop(); });
  // The stop has been asked for once the idle query threads have ended.
  EXPECT_TRUE(Eventually([&] { return comEnds_ == 2; }));
  clock_.Advance(25s);
  recording.Open();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_THAT(Round(0), ElementsAre("ClientConnect:create:a1"));
  EXPECT_EQ(poller_->PollRoundsLate(), 0u);
  EXPECT_THAT(log_.FindAll("A poll round ran past the next mark; the next round starts at once"),
              IsEmpty());
}

// Two runs of the rounds over one watchers' memory, with a double of the SDK's record numbers.
class PollerMemoryTest : public PollerTest {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("vantrel-poller-memory-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            std::to_string(counter++));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    PollerTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A run of the rounds; each round that hands on events takes `records` more records.
  void StartRun(uint64_t records = 10) {
    poller_.reset();
    {
      std::lock_guard lock(mutex_);
      rounds_.clear();
    }
    WatchersMemory::Options options;
    options.file = dir_ / "spool" / "watchers.memory";
    options.maxAge = 24h;
    options.lastRecord = [this] { return last_.load(); };
    options.securedRecord = [this] { return secured_.load(); };
    memory_ = std::make_shared<WatchersMemory>(log_, options);
    sessionProperty_ = "SessionID";
    Start([this, records] { last_ += records; });
  }
  uint64_t Writes() { return memory_->Writes(); }
  std::optional<Memory> OnDisk() {
    Expected<std::string> bytes =
        storage::ReadPlainFile(dir_ / "spool" / "watchers.memory", kMaxMemoryFileBytes);
    if (!bytes.ok()) return std::nullopt;
    Expected<Memory> memory = DecodeMemory(*bytes);
    if (!memory.ok()) return std::nullopt;
    return std::move(memory).value();
  }

  std::filesystem::path dir_;
  std::atomic<uint64_t> last_{0};
  std::atomic<uint64_t> secured_{0};
};

models::GenericInstancePtr InSession(const std::string& cls, const std::string& id,
                                     int32_t session) {
  auto instance = std::make_shared<models::GenericInstance>(*Instance(cls, id));
  instance->Int32Properties["SessionID"] = session;
  return instance;
}

TEST_F(PollerMemoryTest, ARestartReportsOnlyWhatChangedSinceTheMemoryWhichIsWrittenOnceSecured) {
  const auto a1 = InSession(kA, "a1", 3);
  const auto a2 = InSession(kA, "a2", 4);
  const auto b1 = InSession(kB, "b1", 3);
  const auto b2 = InSession(kB, "b2", 4);
  for (int i = 0; i < 4; ++i) {
    querier_->AddResult(kA, {a1, a2});
    querier_->AddResult(kB, {b1});
  }
  querier_->AddResult(kA, {a1, a2});
  querier_->AddResult(kB, {b1, b2});

  StartRun();
  AwaitRound(1);  // 12:00:00, records 1-10
  EXPECT_THAT(Round(0), ElementsAre("ClientConnect:create:a1", "ClientConnect:create:a2",
                                    "RoundTrip:create:b1"));
  EXPECT_EQ(Writes(), 0u) << "the round's records are not secured yet";
  NextRound();  // no change, and still nothing secured
  EXPECT_EQ(Writes(), 0u);
  EXPECT_FALSE(OnDisk());
  secured_ = 10;
  NextRound();  // no change, but the first round's records are secured now
  EXPECT_EQ(Writes(), 1u);
  ASSERT_TRUE(OnDisk());
  EXPECT_EQ(OnDisk()->AsOf, At(12, 0, 0));
  NextRound();  // no change and nothing waiting: no write
  EXPECT_EQ(Writes(), 1u);
  NextRound();  // 12:00:40: b2 comes, records 11-20, not secured
  EXPECT_THAT(Round(1), ElementsAre("RoundTrip:create:b2"));
  EXPECT_EQ(Writes(), 1u);
  // The stop notes the state as of then; the agent writes it once the SDK's flush has secured
  // every record.
  clock_.Advance(3s);
  poller_->Stop();
  EXPECT_FALSE(memory_->WriteSecured());
  secured_ = 20;
  EXPECT_TRUE(memory_->WriteSecured());
  ASSERT_TRUE(OnDisk());
  EXPECT_EQ(OnDisk()->AsOf, At(12, 0, 43));
  ASSERT_EQ(OnDisk()->Classes.size(), 2u);
  EXPECT_EQ(OnDisk()->Classes[0].Instances.size(), 2u);
  EXPECT_EQ(OnDisk()->Classes[1].Instances.size(), 2u);

  // The next run, an hour later: a2 vanished meanwhile, b3 is new.
  clock_.Advance(1h);
  const auto b3 = InSession(kB, "b3", 5);
  querier_->AddResult(kA, {a1});
  querier_->AddResult(kB, {b3, b2, b1});
  querier_->AddResult(kA, {a1});
  querier_->AddResult(kB, {b3, b2, b1});
  StartRun();
  AwaitRound(1);
  ASSERT_EQ(HandledRounds(), 1u);
  std::vector<models::GenericEvent> events;
  {
    std::lock_guard lock(mutex_);
    events = rounds_[0];
  }
  ASSERT_EQ(events.size(), 2u) << "nothing reported again";
  // The vanished instance's deletion carries its class and session, from the memory.
  EXPECT_EQ(events[0].Type, models::kInstanceDeletionEvent);
  EXPECT_EQ(events[0].TargetInstance->Class, kA);
  EXPECT_EQ(events[0].TargetInstance->Int32Properties,
            (std::map<std::string, int32_t>{{"SessionID", 4}}));
  EXPECT_EQ(events[0].TimeCreated, clock_.Now());
  EXPECT_EQ(events[1].Type, models::kInstanceCreationEvent);
  EXPECT_EQ(events[1].TargetInstance, b3);
  EXPECT_EQ(log_.Count("Restored the watchers' memory"), 1u);
  NextRound();
  EXPECT_EQ(HandledRounds(), 1u) << "and nothing in the next round either";
}

TEST(TimeToNextTickTest, AlignsToTheTenSecondGrid) {
  EXPECT_EQ(TimeToNextTick(At(12, 0, 7, 250)), 2750ms);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 10)), 10s);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 0)), 10s);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 55, 1)), 4999ms);
  EXPECT_EQ(TimeToNextTick(At(12, 0, 0) + 1ns), 10s - 1ns);
}

}  // namespace
}  // namespace vantrel::watch
