/*
 * Feeds hand-made poll results to ProcessInstances and checks which events reach the handler and
 * what is logged. The watcher's cache lives through a test, so each poll is compared with what the
 * earlier ones left there: an unknown hash gives a creation, a cached hash is skipped, and a
 * cached hash missing from the result gives a deletion. The last two tests use a Watcher alone,
 * for the removal of vanished instances and for what a copy shares with its source.
 */
#include "watch/processing_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "cache/instance_cache.h"
#include "logging/memory_logger.h"
#include "watch/worker_test_support.h"

namespace vantrel::watch {
namespace {

using ::testing::ElementsAre;
using testing::EventRecorder;
using testing::Instance;
using ::testing::UnorderedElementsAre;

class ProcessInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watcher =
        std::make_shared<Watcher>("root/citrix/euem", "Citrix_Euem_ClientStartup",
                                  recorder.Handler(), std::make_shared<cache::InstanceCache>());
  }

  // Clears the recorder first, so EventNames() tells of this poll alone. The watcher's cache and
  // the log are kept, which is what lets a second call act as the next poll.
  void Poll(const wmi::Instances& instances) {
    recorder.Clear();
    ProcessInstances(watcher, instances, log, clock);
  }

  // "create:<id>" / "delete:<id>" per event, in order.
  std::vector<std::string> EventNames() {
    std::vector<std::string> names;
    for (const auto& e : recorder.Events()) {
      // Whatever is not a creation is named a deletion. The at() below throws if an instance has
      // no InstanceId.
      const std::string kind = e.Type == models::kInstanceCreationEvent ? "create:" : "delete:";
      names.push_back(kind + e.TargetInstance->StringProperties.at("InstanceId"));
    }
    return names;
  }

  logging::MemoryLogger log;
  logging::FakeClock clock;
  EventRecorder recorder;
  // Declared after the recorder, so the watcher and the handler it holds are destroyed before the
  // recorder is.
  std::shared_ptr<Watcher> watcher;
};

TEST_F(ProcessInstancesTest, NewInstancesAreCreatedInOrderAndDuplicatesSkipped) {
  const auto a = Instance("C", "a");
  const auto b = Instance("C", "b");
  Poll({a, b});
  EXPECT_THAT(EventNames(), ElementsAre("create:a", "create:b"));
  for (const auto& e : recorder.Events())
    EXPECT_EQ(e.TimeCreated, clock.Now());
  const auto debug = log.FindAll("Will send this to the handler");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(debug[0].level, logging::Level::Debug);
  EXPECT_EQ(debug[0].Field("Hash"), a->Hash());
  EXPECT_EQ(debug[0].Field("Instance"), a->Dump());
  EXPECT_EQ(debug[0].Field("Serialized"), a->Serialize());

  log.Clear();
  // One new object with the same content and one pointer already seen: both are skipped, so the
  // hash decides and not the object's identity.
  Poll({Instance("C", "a"), b});
  EXPECT_TRUE(recorder.Events().empty());
  const auto skipped = log.FindAll("Skipping duplicated instance");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].level, logging::Level::Trace);
  EXPECT_EQ(skipped[0].Field("Hash"), a->Hash());
  EXPECT_EQ(skipped[0].Field("Instance"), a->Dump());
}

TEST_F(ProcessInstancesTest, AChangedInstanceIsCreatedThenTheOldOneDeleted) {
  const auto before = Instance("C", "a", 1);
  Poll({before});
  // The changed Value gives another hash under the same id. The new hash is unknown, hence a
  // creation; the old one is missing from the result, hence a deletion after it.
  Poll({Instance("C", "a", 2)});
  EXPECT_THAT(EventNames(), ElementsAre("create:a", "delete:a"));
  const auto events = recorder.Events();
  EXPECT_EQ(events[0].TargetInstance->Int32Properties.at("Value"), 2);
  EXPECT_EQ(events[1].TargetInstance, before) << "the deletion carries the cached record";
}

TEST_F(ProcessInstancesTest, VanishedInstancesAreDeletedWhateverTheKeyOrder) {
  Poll({Instance("C", "a"), Instance("C", "b"), Instance("C", "c"), Instance("C", "d"),
        Instance("C", "e")});
  Poll({Instance("C", "b"), Instance("C", "d"), Instance("C", "e")});
  // The order of deletions follows the cache's keys and is left open. Of five cached instances a
  // and c are gone, so three keys stay.
  EXPECT_THAT(EventNames(), UnorderedElementsAre("delete:a", "delete:c"));
  EXPECT_EQ(watcher->AlreadyProcessed->Keys().size(), 3u);
}

TEST_F(ProcessInstancesTest, AnEmptyResultDeletesEverythingCached) {
  Poll({Instance("C", "a"), Instance("C", "b")});
  // An empty result is a valid answer that nothing exists any more, unlike a failed query. The
  // deletions also empty the cache, so the next empty poll reports nothing.
  Poll({});
  EXPECT_THAT(EventNames(), UnorderedElementsAre("delete:a", "delete:b"));
  EXPECT_TRUE(watcher->AlreadyProcessed->Keys().empty());
  Poll({});
  EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(ProcessInstancesTest, HandlerErrorsAreLoggedAndProcessingGoesOn) {
  // The recorder still notes each event but now returns an error for it.
  watcher->Handler = recorder.Handler(Error{"handler failed"});
  Poll({Instance("C", "a"), Instance("C", "b")});
  EXPECT_THAT(EventNames(), ElementsAre("create:a", "create:b"));
  const auto warnings = log.FindAll("Error handling event");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, logging::Level::Warning);
  EXPECT_EQ(warnings[0].Field("error"), "handler failed");
  EXPECT_TRUE(warnings[0].Field("thread").has_value());
  EXPECT_THAT(*warnings[0].Field("watcher"), ::testing::HasSubstr("Citrix_Euem_ClientStartup"));
  // Failed or not, the instances count as passed on.
  Poll({});
  EXPECT_THAT(EventNames(), UnorderedElementsAre("delete:a", "delete:b"));
}

TEST(WatcherTest, DeletedInstancesRemovesAndReturnsWhatIsNotCurrent) {
  // No handler is needed: DeletedInstances only returns what it removed and leaves the reporting
  // to its caller.
  Watcher watcher("ns", "C", nullptr, std::make_shared<cache::InstanceCache>());
  const auto a = Instance("C", "a");
  const auto b = Instance("C", "b");
  watcher.AlreadyProcessed->Add("ha", a);
  watcher.AlreadyProcessed->Add("hb", b);
  // The argument lists the current keys. "ha" is not among them, so its instance is removed and
  // returned; "hx" is current but not cached, and has no effect.
  EXPECT_THAT(watcher.DeletedInstances({"hb", "hx"}), ElementsAre(a));
  EXPECT_THAT(watcher.AlreadyProcessed->Keys(), ElementsAre("hb"));
  EXPECT_TRUE(watcher.DeletedInstances({"hb"}).empty());
}

TEST(WatcherTest, ACopySharesHandlerAndCacheAndSnapshotsCounters) {
  Watcher watcher("root/citrix/hdx", "Citrix_Sessions", nullptr,
                  std::make_shared<cache::InstanceCache>());
  watcher.Cycles = 3;
  watcher.Errors = 2;
  const Watcher copy = watcher;
  // Changed after the copy was made, so the copy must still show 3. The cache is the same object
  // in both, so what one adds the other finds.
  watcher.Cycles = 4;
  EXPECT_EQ(copy.Cycles.load(), 3);
  EXPECT_EQ(copy.Errors.load(), 2);
  EXPECT_EQ(copy.AlreadyProcessed, watcher.AlreadyProcessed);
  EXPECT_THAT(copy.Dump(),
              ::testing::AllOf(::testing::HasSubstr("Namespace:root/citrix/hdx"),
                               ::testing::HasSubstr("Class:Citrix_Sessions"),
                               ::testing::HasSubstr("Errors:2"), ::testing::HasSubstr("Cycles:3")));
}

}  // namespace
}  // namespace vantrel::watch
