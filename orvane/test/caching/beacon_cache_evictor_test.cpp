#include "caching/beacon_cache_evictor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "caching/eviction_routine.h"
#include "caching/space_eviction_strategy.h"
#include "caching/time_eviction_strategy.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"

namespace orvane {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr auto kPatience = seconds(5);

// A record of `n` bytes that starts with `tag`. Built by resizing: GCC 12 at -O3 warns falsely of
// a bounds overflow inside "text" + std::string temporaries.
std::string Padded(const char* tag, size_t n) {
  std::string record = tag;
  record.resize(n, '.');
  return record;
}

// A strategy the tests watch: counts its runs and can hold the evictor inside a run. Its runs are
// not idle unless a test says so: every record is then handed over to the evictor.
class ProbeStrategy final : public BeaconCacheEvictionStrategy {
 public:
  bool WouldIdle() override {
    std::lock_guard lock(mutex_);
    return idle_;
  }
  void Idle() override {
    std::lock_guard lock(mutex_);
    ++idleRuns_;
  }
  void execute() override {
    std::unique_lock lock(mutex_);
    ++runs_;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    inside_ = false;
    changed_.notify_all();
  }
  bool AwaitRuns(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return runs_ >= n && !inside_; });
  }
  bool AwaitInside() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return inside_; });
  }
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  int Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  void SetIdle(bool idle) {
    std::lock_guard lock(mutex_);
    idle_ = idle;
  }
  int IdleRuns() {
    std::lock_guard lock(mutex_);
    return idleRuns_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  bool idle_ = false;
  int idleRuns_ = 0;
  bool inside_ = false;
  bool hold_ = false;
};

// Lets a probe owned by a routine be watched from the test.
class SharedProbe final : public BeaconCacheEvictionStrategy {
 public:
  explicit SharedProbe(std::shared_ptr<ProbeStrategy> probe) : probe_(std::move(probe)) {}
  bool WouldIdle() override { return probe_->WouldIdle(); }
  void Idle() override { probe_->Idle(); }
  void execute() override { probe_->execute(); }

 private:
  std::shared_ptr<ProbeStrategy> probe_;
};

class EvictionTest : public ::testing::Test {
 protected:
  logging::Time Clock(int hour, int minute) {
    return logging::Time::Utc(
        logging::Time::Instant(seconds(1'600'000'000 - 1'600'000'000 % 86400)) + hours(hour) +
        minutes(minute));
  }
  BeaconCacheConfiguration Limits(int64_t upper, std::chrono::nanoseconds age = minutes(105)) {
    BeaconCacheConfiguration c;
    c.CacheSizeUpperBound = upper;
    c.MaxRecordAge = age;
    return c;
  }
  // The age strategy with a wide size bound, then `probe`.
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> AgeThenProbe(
      const std::shared_ptr<ProbeStrategy>& probe) {
    std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies;
    strategies.push_back(
        std::make_unique<TimeEvictionStrategy>(log_, cache_, Limits(1 << 20), clock_));
    strategies.push_back(std::make_unique<SharedProbe>(probe));
    return strategies;
  }
  // The records cached under `key`, each preceded by '&'; they stay cached.
  std::string Remaining(const BeaconKey& key) {
    std::string records;
    for (const BeaconCacheRecord& record : cache_->WaitingRecords(key)) {
      records += '&';
      records += record.data;
    }
    return records;
  }

  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  std::shared_ptr<logging::MemoryLogger> stderr_ =
      std::make_shared<logging::MemoryLogger>(logging::Level::Info);
  std::shared_ptr<BeaconCache> cache_ = std::make_shared<BeaconCache>(log_);
  logging::FakeClock clock_{logging::Time::Utc(logging::Time::Instant(seconds(1'600'000'000)))};
  std::shared_ptr<Housekeeper> housekeeper_ = std::make_shared<Housekeeper>(clock_);
};

TEST_F(EvictionTest, SpaceStrategyTakesTheOldestRecordOfEveryBeaconAboveTheBound) {
  for (int32_t b = 0; b < 3; ++b) {
    cache_->AddEventData({b, 0}, Clock(10, 1), Padded("new", 150));
    cache_->AddEventData({b, 0}, Clock(10, 0), Padded("old", 150));
  }
  ASSERT_EQ(cache_->getNumBytesInCache(), 1800);
  SpaceEvictionStrategy strategy(log_, cache_, Limits(1000));
  strategy.execute();
  EXPECT_EQ(cache_->getNumBytesInCache(), 900);
  for (int32_t b = 0; b < 3; ++b)
    EXPECT_EQ(Remaining({b, 0}).substr(0, 4), "&new");
  auto entry = log_->Find("SpaceEvictionStrategy removed records");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->Field("numRecordsRemoved"), "3");

  // 900 bytes are within the bound: the next round leaves them.
  strategy.execute();
  EXPECT_EQ(cache_->getNumBytesInCache(), 900);
}

TEST_F(EvictionTest, SpaceStrategyLeavesACacheExactlyAtTheBound) {
  cache_->AddEventData({1, 0}, Clock(10, 0), std::string(500, 'x'));
  SpaceEvictionStrategy strategy(log_, cache_, Limits(1000));
  strategy.execute();
  EXPECT_EQ(cache_->getNumBytesInCache(), 1000);
  EXPECT_FALSE(log_->Contains("SpaceEvictionStrategy removed records"));
}

TEST_F(EvictionTest, TimeStrategyEvictsAfterAQuietSpellOnly) {
  const BeaconKey key{1, 0};
  TimeEvictionStrategy strategy(log_, cache_, Limits(1 << 30), clock_);
  clock_.Set(Clock(10, 0));
  cache_->AddEventData(key, Clock(1, 0), "ancient");
  strategy.execute();  // the first run only notes the time
  EXPECT_EQ(cache_->getNumBytesInCache(), 14);

  // Runs less than the record age apart never evict, however old the records are.
  for (int i = 0; i < 10; ++i) {
    clock_.Advance(minutes(100));
    strategy.execute();
  }
  EXPECT_EQ(Remaining(key), "&ancient");
  EXPECT_FALSE(log_->Contains("TimeEvictionStrategy removed records"));
}

TEST_F(EvictionTest, TimeStrategyCutsAtTheLastRunMinusTheRecordAge) {
  const BeaconKey key{1, 0};
  TimeEvictionStrategy strategy(log_, cache_, Limits(1 << 30), clock_);
  clock_.Set(Clock(10, 0));
  strategy.execute();
  cache_->AddEventData(key, Clock(8, 0), "a");
  cache_->AddActionData(key, Clock(8, 15), "b");
  cache_->AddEventData(key, Clock(8, 16), "c");
  cache_->AddEventData(key, Clock(11, 0), "d");
  clock_.Set(Clock(12, 0));
  strategy.execute();
  EXPECT_EQ(Remaining(key), "&c&d");
  auto entry = log_->Find("TimeEvictionStrategy removed records");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->Field("numRecordsRemoved"), "2");

  // The run at 12:00 was recorded: a run soon after evicts nothing more.
  clock_.Set(Clock(12, 1));
  strategy.execute();
  EXPECT_EQ(Remaining(key), "&c&d");
}

TEST_F(EvictionTest, RoutineRunsItsStrategiesAfterEveryAddedRecord) {
  auto probe = std::make_shared<ProbeStrategy>();
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies;
  strategies.push_back(std::make_unique<SpaceEvictionStrategy>(log_, cache_, Limits(100)));
  strategies.push_back(std::make_unique<SharedProbe>(probe));
  EvictionRoutine routine(log_, cache_, std::move(strategies), housekeeper_);

  for (int i = 0; i < 5; ++i)
    cache_->AddEventData({i, 0}, clock_.Now(), std::string(20, 'x'));
  ASSERT_TRUE(probe->AwaitRuns(5));
  // 200 bytes against a bound of 100: rounds of one record per beacon brought it down.
  EXPECT_LE(cache_->getNumBytesInCache(), 100);
  EXPECT_EQ(probe->Runs(), 5);
  routine.Stop();
  EXPECT_TRUE(log_->Contains("EvictionRoutine.run()"));
  EXPECT_TRUE(log_->Contains("EvictionRoutine.stop()"));
}

TEST_F(EvictionTest, AddersNeverWaitAndStopWaitsForTheRoundInProgress) {
  auto probe = std::make_shared<ProbeStrategy>();
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies;
  strategies.push_back(std::make_unique<SharedProbe>(probe));
  EvictionRoutine routine(log_, cache_, std::move(strategies), housekeeper_);

  probe->Hold(true);
  cache_->AddEventData({1, 0}, clock_.Now(), "a");
  ASSERT_TRUE(probe->AwaitInside());
  // The evictor is inside its round; further additions are counted, not handed over.
  auto adds = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i)
      cache_->AddEventData({1, 0}, clock_.Now(), "b");
  });
  EXPECT_EQ(adds.wait_for(kPatience), std::future_status::ready);
  auto stop = std::async(std::launch::async, [&] { routine.Stop(); });
  EXPECT_EQ(stop.wait_for(milliseconds(100)), std::future_status::timeout);

  probe->Hold(false);
  EXPECT_EQ(stop.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(probe->Runs(), 1);  // the stop came first; the counted notifications were dropped
  EXPECT_EQ(cache_->getNumBytesInCache(), 2 + 3 * 2);
}

TEST_F(EvictionTest, RecordsAddedDuringARoundEachGetARoundOfTheirOwn) {
  auto probe = std::make_shared<ProbeStrategy>();
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies;
  // Above the bound, each round takes the oldest record of every beacon, as one hand-over per
  // record would.
  strategies.push_back(std::make_unique<SpaceEvictionStrategy>(log_, cache_, Limits(20)));
  strategies.push_back(std::make_unique<SharedProbe>(probe));
  EvictionRoutine routine(log_, cache_, std::move(strategies), housekeeper_);

  probe->Hold(true);
  cache_->AddEventData({1, 0}, clock_.Now(), "a");  // 2 bytes: under the bound
  ASSERT_TRUE(probe->AwaitInside());
  for (int i = 0; i < 4; ++i) {
    cache_->AddEventData({1, 0}, clock_.Now() + seconds(i + 1), std::string(5, 'b' + i));
    cache_->AddEventData({2, 0}, clock_.Now() + seconds(i + 1), std::string(5, 'f' + i));
  }
  probe->Hold(false);
  ASSERT_TRUE(probe->AwaitRuns(9));
  routine.Stop();
  EXPECT_EQ(probe->Runs(), 9);
  // 82 bytes against a bound of 20: rounds of one record per beacon until it was under.
  EXPECT_EQ(Remaining({1, 0}), "&eeeee");
  EXPECT_EQ(Remaining({2, 0}), "");
}

TEST_F(EvictionTest, EvictorTrimsOnAddsAndNeverBlocksAddersOnceStopped) {
  BeaconCacheEvictor evictor(log_, cache_, Limits(100), clock_, housekeeper_, stderr_);
  evictor.Stop();  // before Start: nothing to stop
  evictor.Start();
  EXPECT_TRUE(evictor.IsAlive());
  for (int i = 0; i < 3; ++i)
    cache_->AddEventData({1, 0}, clock_.Now(), std::string(40, 'x'));
  evictor.WaitUntilIdle();
  EXPECT_TRUE(log_->Contains("SpaceEvictionStrategy removed records"));
  evictor.Stop();
  EXPECT_EQ(cache_->getNumBytesInCache(), 80);  // records removed while above 100 bytes

  auto add = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; ++i)
      cache_->AddEventData({1, 0}, clock_.Now(), "late");
  });
  EXPECT_EQ(add.wait_for(kPatience), std::future_status::ready);
  evictor.Stop();  // a second stop does nothing

  // A second start only logs, on the standard-error logger at debug level.
  evictor.Start();
  EXPECT_FALSE(stderr_->Contains("Not starting the evictor because it is already running"));
  stderr_->SetLevel(logging::Level::Debug);
  evictor.Start();
  EXPECT_TRUE(stderr_->Contains("Not starting the evictor because it is already running"));
}

TEST_F(EvictionTest, RoutineEvictsByAgeWhenAnAddFollowsAQuietSpell) {
  const BeaconKey key{1, 0};
  auto probe = std::make_shared<ProbeStrategy>();
  EvictionRoutine routine(log_, cache_, AgeThenProbe(probe), housekeeper_);

  clock_.Set(Clock(10, 0));
  cache_->AddEventData(key, Clock(8, 0), "old");
  ASSERT_TRUE(probe->AwaitRuns(1));  // the round has noted 10:00
  clock_.Set(Clock(12, 0));
  cache_->AddEventData(key, Clock(11, 59), "new");
  ASSERT_TRUE(probe->AwaitRuns(2));
  routine.Stop();
  EXPECT_EQ(Remaining(key), "&new");
}

// A record whose round would do nothing (every strategy idle) is not handed over: the adding
// thread runs that round itself and the evictor is not woken. The idle round still notes its time,
// so that the age rule holds as if the evictor had run it.
TEST_F(EvictionTest, ARecordWhoseRoundWouldBeIdleDoesNotWakeTheEvictor) {
  const BeaconKey key{1, 0};
  auto probe = std::make_shared<ProbeStrategy>();
  probe->SetIdle(true);
  EvictionRoutine routine(log_, cache_, AgeThenProbe(probe), housekeeper_);

  clock_.Set(Clock(9, 0));
  cache_->AddEventData(key, Clock(8, 0), "old");
  clock_.Set(Clock(10, 0));
  cache_->AddEventData(key, Clock(9, 59), "mid");
  EXPECT_EQ(probe->IdleRuns(), 2);
  EXPECT_EQ(probe->Runs(), 0);

  // More than the record age since the idle round at 10:00: this round evicts, so it is handed
  // over, and takes what is older than 08:15.
  clock_.Set(Clock(12, 0));
  cache_->AddEventData(key, Clock(11, 59), "new");
  ASSERT_TRUE(probe->AwaitRuns(1));
  routine.Stop();
  EXPECT_EQ(probe->IdleRuns(), 2);
  EXPECT_EQ(Remaining(key), "&mid&new");
}

TEST_F(EvictionTest, EvictorStopsWhenDestroyed) {
  {
    BeaconCacheEvictor evictor(log_, cache_, Limits(1 << 20), clock_, housekeeper_);
    evictor.Start();
    cache_->AddEventData({1, 0}, clock_.Now(), "a");
  }
  EXPECT_TRUE(log_->Contains("EvictionRoutine.stop()"));
  auto add = std::async(std::launch::async, [&] {
    cache_->AddEventData({1, 0}, clock_.Now(), "b");
  });
  EXPECT_EQ(add.wait_for(kPatience), std::future_status::ready);
}

// Recording threads, a sender and the evictor at once; run under ThreadSanitizer too. When all
// entries are gone, the byte count must be back at exactly 0.
TEST_F(EvictionTest, ConcurrentAddEvictSendKeepsTheCountExact) {
  log_->SetLevel(logging::Level::Info);
  clock_.SetAutoAdvance(true);
  BeaconCacheEvictor evictor(log_, cache_, Limits(2000, seconds(1)), clock_, housekeeper_);
  evictor.Start();

  constexpr int kBeacons = 4;
  constexpr int kRecords = 300;
  std::atomic<bool> done{false};
  std::vector<std::thread> adders;
  for (int b = 0; b < kBeacons; ++b) {
    adders.emplace_back([&, b] {
      for (int i = 0; i < kRecords; ++i) {
        const BeaconKey key{b, 0};
        if (i % 2) {
          cache_->AddEventData(key, clock_.Now(), "event-" + std::to_string(i));
        } else {
          cache_->AddActionData(key, clock_.Now(), "action-" + std::to_string(i));
        }
        clock_.Advance(milliseconds(10));
      }
    });
  }
  std::thread sender([&] {
    int round = 0;
    while (!done) {
      for (const auto& key : cache_->GetBeaconKeys()) {
        while (cache_->TakeChunk(key, 6, 60, '&').count > 0) {
          if (++round % 3 == 0) break;
        }
        if (round % 7 == 0) cache_->DeleteCacheEntry(key);
        (void)cache_->IsEmpty(key);
      }
    }
  });
  for (auto& t : adders)
    t.join();
  done = true;
  sender.join();
  evictor.Stop();

  for (const auto& key : cache_->GetBeaconKeys())
    cache_->DeleteCacheEntry(key);
  EXPECT_EQ(cache_->getNumBytesInCache(), 0);
  EXPECT_TRUE(cache_->GetEvictableBeaconKeys().empty());
}

}  // namespace
}  // namespace orvane
