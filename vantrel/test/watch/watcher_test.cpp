/*
 * Checks how a Watcher turns successive query results into creation and deletion events. The
 * fixture's Poll hands one result to Diff and keeps the events it returned, while the watcher's
 * AlreadyProcessed cache carries over from one Poll to the next, so the order of polls within a
 * test matters. The last test goes past Diff and fills that cache by hand to exercise
 * DeletedInstances alone.
 */
#include "watch/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "logging/memory_logger.h"
#include "watch/instance_cache.h"
#include "watch/worker_test_support.h"

namespace vantrel::watch {
namespace {

using ::testing::ElementsAre;
using testing::Instance;
using ::testing::UnorderedElementsAre;

class WatcherDiffTest : public ::testing::Test {
 protected:
  void Poll(const wmi::Instances& instances) {
    events_ = watcher_.Diff(instances, clock_.Now(), log_);
  }

  // "create:<id>" / "delete:<id>" per event, in order.
  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const auto& e : events_) {
      // Whatever is not a creation is named a deletion here; at() throws if an instance has no
      // InstanceId.
      const std::string kind = e.Type == models::kInstanceCreationEvent ? "create:" : "delete:";
      names.push_back(kind + e.TargetInstance->StringProperties.at("InstanceId"));
    }
    return names;
  }

  logging::MemoryLogger log_;
  logging::FakeClock clock_;
  Watcher watcher_{"root/citrix/euem", "Citrix_Euem_ClientStartup", 0, 0, {}};
  std::vector<models::GenericEvent> events_;
};

TEST_F(WatcherDiffTest, NewInstancesAreCreatedInOrderAndDuplicatesSkipped) {
  const auto a = Instance("C", "a");
  const auto b = Instance("C", "b");
  Poll({a, b});
  EXPECT_THAT(EventNames(), ElementsAre("create:a", "create:b"));
  for (const auto& e : events_)
    EXPECT_EQ(e.TimeCreated, clock_.Now());
  const auto debug = log_.FindAll("Will send this to the handler");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0].level, logging::Level::Debug);
  EXPECT_EQ(debug[0].Field("Hash"), a->Hash());
  EXPECT_EQ(debug[0].Field("Instance"), a->Dump());
  EXPECT_EQ(debug[0].Field("Serialized"), a->Serialize());

  log_.Clear();
  // The first element is a new object with the contents of a, so it must be skipped for its equal
  // hash and not for being the same pointer.
  Poll({Instance("C", "a"), b});
  EXPECT_TRUE(events_.empty());
  const auto skipped = log_.FindAll("Skipping duplicated instance");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].level, logging::Level::Trace);
  EXPECT_EQ(skipped[0].Field("Hash"), a->Hash());
  EXPECT_EQ(skipped[0].Field("Instance"), a->Dump());
}

TEST_F(WatcherDiffTest, AChangedInstanceIsCreatedThenTheOldOneDeleted) {
  const auto before = Instance("C", "a", 1);
  Poll({before});
  // InstanceId stays the same but Value goes from 1 to 2, which changes the hash: the new record
  // is unknown, and the old hash is missing from this result.
  Poll({Instance("C", "a", 2)});
  EXPECT_THAT(EventNames(), ElementsAre("create:a", "delete:a"));
  EXPECT_EQ(events_[0].TargetInstance->Int32Properties.at("Value"), 2);
  EXPECT_EQ(events_[1].TargetInstance, before) << "the deletion carries the cached record";
}

TEST_F(WatcherDiffTest, VanishedInstancesAreDeletedWhateverTheKeyOrder) {
  Poll({Instance("C", "a"), Instance("C", "b"), Instance("C", "c"), Instance("C", "d"),
        Instance("C", "e")});
  // Five are cached and three come back, so a and c are deleted while b, d and e leave 3 keys.
  Poll({Instance("C", "b"), Instance("C", "d"), Instance("C", "e")});
  EXPECT_THAT(EventNames(), UnorderedElementsAre("delete:a", "delete:c"));
  EXPECT_EQ(watcher_.AlreadyProcessed.Keys().size(), 3u);
}

TEST_F(WatcherDiffTest, AnEmptyResultDeletesEverythingCached) {
  Poll({Instance("C", "a"), Instance("C", "b")});
  Poll({});
  EXPECT_THAT(EventNames(), UnorderedElementsAre("delete:a", "delete:b"));
  EXPECT_TRUE(watcher_.AlreadyProcessed.Keys().empty());
  Poll({});
  EXPECT_TRUE(events_.empty());
}

TEST(WatcherTest, DeletedInstancesRemovesAndReturnsWhatIsNotCurrent) {
  Watcher watcher{"ns", "C", 0, 0, {}};
  const auto a = Instance("C", "a");
  const auto b = Instance("C", "b");
  watcher.AlreadyProcessed.Add("ha", a, {});
  watcher.AlreadyProcessed.Add("hb", b, {});
  // "ha" is cached but not listed, so its instance is removed and returned; "hx" is listed but not
  // cached and has no effect.
  EXPECT_THAT(watcher.DeletedInstances({"hb", "hx"}), ElementsAre(a));
  EXPECT_THAT(watcher.AlreadyProcessed.Keys(), ElementsAre("hb"));
  EXPECT_TRUE(watcher.DeletedInstances({"hb"}).empty());
}

}  // namespace
}  // namespace vantrel::watch
