/*
 * Checks the cache that maps a hash to an instance and the time it was first seen. Single-threaded
 * tests cover lookup, replacement, deletion and null records; the last one runs the same
 * operations from several threads. Records are compared by pointer, so a test can tell the stored
 * object from an equal one.
 */
#include "watch/instance_cache.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel::watch {
namespace {

using models::GenericInstance;
using models::GenericInstancePtr;
using ::testing::UnorderedElementsAre;

const logging::Time kSeen = logging::Time::FromUnixNanos(1590969600000000000);

// Makes a new object on each call, so two results with the same content still compare as different
// pointers.
GenericInstancePtr Instance(const std::string& cls, const std::string& value) {
  auto in = std::make_shared<GenericInstance>();
  in->Class = cls;
  in->StringProperties["V"] = value;
  return in;
}

void ExpectEmptyRecord(const GenericInstancePtr& in) {
  // Ends the helper on null, since the checks below dereference the pointer.
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->Class, "");
  EXPECT_TRUE(in->StringProperties.empty());
  EXPECT_TRUE(in->Int32Properties.empty());
  EXPECT_TRUE(in->TimeProperties.empty());
  EXPECT_TRUE(in->StringArrayProperties.empty());
  EXPECT_TRUE(in->BoolProperties.empty());
}

TEST(InstanceCacheTest, FindsAndGetsWhatWasAdded) {
  InstanceCache cache;
  auto in = Instance("C", "x");
  cache.Add("h1", in, kSeen);

  auto [found, ok] = cache.Find("h1");
  EXPECT_TRUE(ok);
  EXPECT_EQ(found, in);
  EXPECT_EQ(cache.Get("h1"), in);
  EXPECT_THAT(cache.Keys(), UnorderedElementsAre("h1"));
}

// Another entry is present, so the miss is tested in a cache that is not empty. The flag is what
// tells a miss from a stored empty record.
TEST(InstanceCacheTest, MissingHashGivesEmptyRecordNeverNull) {
  InstanceCache cache;
  cache.Add("other", Instance("C", "x"), kSeen);

  auto [found, ok] = cache.Find("missing");
  EXPECT_FALSE(ok);
  ExpectEmptyRecord(found);
  ExpectEmptyRecord(cache.Get("missing"));
}

TEST(InstanceCacheTest, AddReplacesTheRecordKeepsTheFirstSightingAndDeleteRemoves) {
  InstanceCache cache;
  auto first = Instance("C", "1");
  auto second = Instance("C", "2");
  cache.Add("h", first, kSeen);
  // Seen again ten seconds later under the same hash: the record is swapped, but the time of the
  // first sighting must stay.
  cache.Add("h", second, kSeen + std::chrono::seconds(10));
  EXPECT_EQ(cache.Get("h"), second);
  EXPECT_THAT(cache.Keys(), UnorderedElementsAre("h"));
  // The entry was first seen when it was first added.
  const auto entries = cache.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Hash, "h");
  EXPECT_EQ(entries[0].Instance, second);
  EXPECT_EQ(entries[0].FirstSeen, kSeen);

  cache.Delete("h");
  cache.Delete("h");  // absent: no effect
  EXPECT_FALSE(cache.Find("h").second);
  EXPECT_TRUE(cache.Keys().empty());
}

// Unlike a miss, the lookup succeeds here, so the hash counts as present although its record is
// empty.
TEST(InstanceCacheTest, NullRecordIsStoredAsEmptyOne) {
  InstanceCache cache;
  cache.Add("h", nullptr, kSeen);
  auto [found, ok] = cache.Find("h");
  EXPECT_TRUE(ok);
  ExpectEmptyRecord(found);
}

TEST(InstanceCacheTest, OperationsFromManyThreadsKeepEveryEntry) {
  InstanceCache cache;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The thread number makes hashes unique, as in 2-17, so no thread touches another's
        // entries and each can expect its own record back at once.
        std::string hash = std::to_string(t) + "-" + std::to_string(i);
        cache.Add(hash, Instance("C", hash), kSeen);
        (void)cache.Keys();
        EXPECT_EQ(cache.Get(hash)->StringProperties.at("V"), hash);
        // Odd numbers are removed again, which leaves 100 of the 200 entries per thread.
        if (i % 2 == 1) cache.Delete(hash);
      }
    });
  }
  // Joined before counting, and before the cache the threads refer to goes out of scope.
  for (auto& th : threads)
    th.join();

  auto keys = cache.Keys();
  // 4 threads times 200 entries, halved by the deletions, gives 400.
  EXPECT_EQ(keys.size(), static_cast<size_t>(kThreads * kPerThread / 2));
  EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [&](const std::string& k) {
    return cache.Get(k)->StringProperties.at("V") == k;
  }));
}

}  // namespace
}  // namespace vantrel::watch
