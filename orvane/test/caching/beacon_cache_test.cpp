/*
 * Checks BeaconCache from the outside, with short tagged records added under two keys. The fixture
 * fixes the times, the record texts and a 50-character prefix, so chunk texts, byte counts and
 * eviction results can be compared exactly. Records enter through the two add calls and leave by
 * being taken as a chunk, evicted or deleted with their key. After such steps the tests look at
 * the byte count, the emptiness of a key and the waiting sequence numbers, which must agree with
 * what is left. The two loggers are separate, so a test can tell which one a message went to.
 */
#include "caching/beacon_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "logging/memory_logger.h"

namespace orvane {
namespace {

using std::chrono::seconds;

class CountingObserver final : public BeaconCacheObserver {
 public:
  void OnRecordAdded() override { ++count; }
  std::atomic<int> count{0};
};

class BeaconCacheTest : public ::testing::Test {
 protected:
  logging::Time At(int s) const {
    // Only the offset `s` matters to the tests; the large base merely keeps the times well after
    // the epoch. Equal offsets give equal times, which the tie and cutoff tests need.
    return logging::Time::Utc(logging::Time::Instant(seconds(1'600'000'000 + s)));
  }
  // A record of `n` bytes whose text starts with `tag`.
  static std::string Record(const std::string& tag, size_t n = 100) {
    std::string r = tag;
    // resize also cuts, so a tag longer than `n` would lose its end. The tags used here are
    // shorter than the records they mark.
    r.resize(n, '.');
    return r;
  }
  // The `index`th record of a table row, `n` bytes long. Built by appending: GCC 12 at -O3 warns
  // falsely of a bounds overflow inside "text" + std::string temporaries.
  static std::string Numbered(size_t index, size_t n) {
    std::string tag = "r";
    tag += std::to_string(index);
    return Record(tag, n);
  }
  // Takes every record of `key` in one chunk behind the prefix "P".
  std::string SendAll(const BeaconKey& key) { return Take(key, 1 << 20); }
  // The next chunk of `key` behind `prefix`, with the limit `maxSize`; "" when empty.
  std::string Take(const BeaconKey& key, int64_t maxSize, const std::string& prefix = "P") {
    // The cache is given only the length of the prefix, which counts towards the limit. The text
    // comes back without it, each record led by '&', so the prefix is put in front here.
    ChunkRecords chunk = cache_.TakeChunk(key, prefix.size(), maxSize, '&');
    return chunk.count == 0 ? "" : prefix + chunk.text;
  }

  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  std::shared_ptr<logging::MemoryLogger> stderr_ = std::make_shared<logging::MemoryLogger>();
  BeaconCache cache_{log_, stderr_};
  // The two keys differ only in their second number, so a cache that looked at the first alone
  // would mix their records up.
  BeaconKey key_{1, 0};
  BeaconKey other_{1, 1};
  const std::string prefix_ = std::string(50, 'p');
};

// An empty record adds no bytes and leaves the key empty. Ten characters count 20 bytes and three
// more count 6, giving 26; deleting the first key must take off exactly its 20. The '&' in a chunk
// is not part of the count.
TEST_F(BeaconCacheTest, CountsTwoBytesPerByteOfWaitingRecords) {
  cache_.AddEventData(key_, At(0), "");
  EXPECT_EQ(cache_.getNumBytesInCache(), 0);
  EXPECT_TRUE(cache_.IsEmpty(key_));
  cache_.AddEventData(key_, At(0), "0123456789");
  EXPECT_EQ(cache_.getNumBytesInCache(), 20);
  cache_.AddActionData(other_, At(0), "abc");
  EXPECT_EQ(cache_.getNumBytesInCache(), 26);
  EXPECT_FALSE(cache_.IsEmpty(key_));

  cache_.DeleteCacheEntry(key_);
  EXPECT_EQ(cache_.getNumBytesInCache(), 6);
  EXPECT_TRUE(cache_.IsEmpty(key_));
  EXPECT_EQ(cache_.GetBeaconKeys(), std::vector<BeaconKey>{other_});

  // Records a chunk took are no longer counted.
  EXPECT_EQ(Take(other_, 100), "P&abc");
  EXPECT_EQ(cache_.getNumBytesInCache(), 0);
  EXPECT_TRUE(cache_.IsEmpty(other_));
}

// Sequence numbers run across all keys, so the records of one key may have gaps. 0 stands for
// "none", both before the first record and when nothing waits.
TEST_F(BeaconCacheTest, NumbersRecordsAsTheyEnterAndKnowsTheLowestWaiting) {
  EXPECT_EQ(cache_.LastSequence(), 0u);
  EXPECT_EQ(cache_.LowestWaitingSequence(), 0u);
  cache_.AddEventData(key_, At(0), "e1");     // 1
  cache_.AddActionData(other_, At(0), "a2");  // 2
  cache_.AddEventData(key_, At(0), "e3");     // 3
  EXPECT_EQ(cache_.LastSequence(), 3u);
  EXPECT_EQ(cache_.LowestWaitingSequence(), 1u);

  // Takes records 1 and 3, which leaves 2 under the other key as the lowest waiting. Deleting that
  // key brings the lowest back to 0, while the last number given stays at 3.
  const ChunkRecords chunk = cache_.TakeChunk(key_, 1, 100, '&');
  EXPECT_EQ(chunk.count, 2);
  EXPECT_EQ(chunk.lowestSequence, 1u);
  EXPECT_EQ(chunk.newest, At(0));
  EXPECT_EQ(cache_.LowestWaitingSequence(), 2u);
  cache_.DeleteCacheEntry(other_);
  EXPECT_EQ(cache_.LowestWaitingSequence(), 0u);
  EXPECT_EQ(cache_.LastSequence(), 3u);
}

TEST_F(BeaconCacheTest, AddLogsKeyDataAndTime) {
  cache_.AddActionData({7, 2}, At(0), "et=1");
  auto entry = log_->Find("BeaconCache.AddActionData()");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, logging::Level::Debug);
  EXPECT_EQ(entry->Field("key"), "BeaconKey(sn=7, seq=2)");
  EXPECT_EQ(entry->Field("data"), "et=1");
  EXPECT_EQ(entry->Field("time"), At(0).String());
}

struct ChunkCase {
  std::string name;
  std::vector<size_t> recordSizes;
  int64_t maxSize;
  size_t wantRecords;  // records in the chunk; 0: the empty chunk
  size_t wantLength;
};

// GoogleTest finds this function by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ChunkCase& c, std::ostream* os) {
  *os << c.name;
}

class ChunkTest : public BeaconCacheTest, public ::testing::WithParamInterface<ChunkCase> {};

// The limit is compared with the length reached before a record is added, so a chunk may end up
// longer than the limit by one record. The wanted text is rebuilt from the same record sizes,
// which checks order and separators as well as length.
TEST_P(ChunkTest, FillsUpToTheLimitBeforeEachRecord) {
  const ChunkCase& c = GetParam();
  for (size_t i = 0; i < c.recordSizes.size(); ++i) {
    cache_.AddEventData(key_, At(0), Numbered(i, c.recordSizes[i]));
  }
  std::string chunk = Take(key_, c.maxSize, prefix_);
  EXPECT_EQ(chunk.size(), c.wantLength);

  std::string want = c.wantRecords ? prefix_ : "";
  for (size_t i = 0; i < c.wantRecords; ++i) {
    want += '&';
    want += Numbered(i, c.recordSizes[i]);
  }
  EXPECT_EQ(chunk, want);

  // The chunk took exactly its records; the others wait for the next chunk.
  EXPECT_EQ(cache_.IsEmpty(key_), c.wantRecords == c.recordSizes.size());
}

// With the prefix of 50, a record of 100 brings the length to 50 + 1 + 100 = 151. At limit 120 the
// chunk stops there; at 160 a second record still goes in, giving 252, and the third does not. A
// limit of 50 equals the prefix and still lets one record in, while 49 lets in none. The case name
// becomes part of the test name, so it must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Limits, ChunkTest,
    ::testing::Values(ChunkCase{"OneRecordFits", {100, 100}, 120, 1, 151},
                      ChunkCase{"SecondRecordExceedsLimit", {100, 100, 100}, 160, 2, 252},
                      ChunkCase{"PrefixAtLimitStillTakesOne", {100, 100}, 50, 1, 151},
                      ChunkCase{"LongRecordGoesAlone", {500, 10}, 60, 1, 551},
                      ChunkCase{"AllFit", {10, 10, 10}, 1000, 3, 83},
                      ChunkCase{"PrefixBeyondLimitCarriesNothing", {10}, 49, 0, 0}),
    [](const ::testing::TestParamInfo<ChunkCase>& p) { return p.param.name; });

TEST_F(BeaconCacheTest, RecordlessChunkKeepsTheRecords) {
  cache_.AddEventData(key_, At(0), "a");
  // The prefix of 50 is already over the limit of 10, so nothing is taken and the record must stay
  // available.
  EXPECT_EQ(Take(key_, 10, prefix_), "");
  EXPECT_FALSE(cache_.IsEmpty(key_));
  // The records go out once the limit allows them.
  EXPECT_EQ(Take(key_, 100, prefix_), prefix_ + "&a");
}

// The times alternate between the two kinds, so the result shows that kind comes before time.
TEST_F(BeaconCacheTest, EventRecordsGoBeforeActionRecords) {
  cache_.AddActionData(key_, At(0), "a1");
  cache_.AddEventData(key_, At(1), "e1");
  cache_.AddActionData(key_, At(2), "a2");
  cache_.AddEventData(key_, At(3), "e2");
  EXPECT_EQ(SendAll(key_), "P&e1&e2&a1&a2");
  EXPECT_TRUE(cache_.IsEmpty(key_));
}

TEST_F(BeaconCacheTest, ChunkAfterChunkInTheOrderTheRecordsWait) {
  for (const char* tag : {"x", "y", "z"})
    cache_.AddEventData(key_, At(0), Record(tag));
  std::vector<std::string> chunks;
  // Each record brings the length to 151, over the limit of 120, so each chunk carries one record.
  // The loop ends at the empty string that stands for a chunk without records.
  for (std::string chunk = Take(key_, 120, prefix_); !chunk.empty();
       chunk = Take(key_, 120, prefix_)) {
    // Skips the prefix and the '&' to reach the one-letter tag.
    chunks.push_back(chunk.substr(prefix_.size() + 1, 1));
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(cache_.getNumBytesInCache(), 0);
  EXPECT_EQ(Take(other_, 100), "");
}

TEST_F(BeaconCacheTest, ObserversHearOfEveryRecordAdded) {
  auto observer = std::make_shared<CountingObserver>();
  cache_.AddObservable(observer);
  cache_.AddEventData(key_, At(0), "e1");
  cache_.AddActionData(key_, At(2), "a1");
  // Taking a chunk must not notify observers: the count is still 2 afterwards.
  EXPECT_EQ(Take(key_, 100), "P&e1&a1");
  EXPECT_EQ(observer->count, 2);
  cache_.RemoveObservable(observer);
  cache_.AddEventData(key_, At(5), "e4");
  EXPECT_EQ(observer->count, 2);
}

// Evicts in order of time, across both kinds. At equal times the action goes first, the reverse of
// the order in a chunk.
TEST_F(BeaconCacheTest, EvictByNumberTakesTheEarliestActionFirstOnTies) {
  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 1), 0);
  cache_.AddEventData(key_, At(5), "e5");
  cache_.AddEventData(key_, At(1), "e1");
  cache_.AddActionData(key_, At(1), "a1");
  cache_.AddEventData(key_, At(3), "e3");
  cache_.AddActionData(key_, At(4), "a4");

  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 1), 1);  // a1 before e1
  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 2), 2);  // e1, e3
  // e5 and a4 are left, four characters at two bytes each.
  EXPECT_EQ(cache_.getNumBytesInCache(), 8);
  EXPECT_EQ(SendAll(key_), "P&e5&a4");  // what is left, sorted

  cache_.AddEventData(key_, At(9), "e9");
  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 5), 1);
  // The key still has its entry though no records are left, so this call evicts nothing but is
  // logged.
  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 5), 0);
  EXPECT_EQ(cache_.getNumBytesInCache(), 0);
  auto entries = stderr_->FindAll("BeaconCache.evictRecordsByNumber()");
  ASSERT_EQ(entries.size(), 4u);  // none for the key before it had an entry
  EXPECT_EQ(entries.back().Field("numRecords"), "5");
  EXPECT_EQ(entries.back().Field("evicted"), "0");
}

// The second eviction must look at the times again: e0 came in last but is the earliest.
TEST_F(BeaconCacheTest, EvictByNumberTakesTheEarliestWhateverOrderTheRecordsCameIn) {
  cache_.AddEventData(key_, At(1), "e1");
  cache_.AddEventData(key_, At(2), "e2");
  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 1), 1);  // e1
  cache_.AddEventData(key_, At(0), "e0");              // earlier than what is left
  EXPECT_EQ(cache_.evictRecordsByNumber(key_, 1), 1);  // e0, not e2
  EXPECT_EQ(SendAll(key_), "P&e2");
}

TEST_F(BeaconCacheTest, EvictableKeysAreThoseWithWaitingRecords) {
  auto evictable = [&] {
    auto keys = cache_.GetEvictableBeaconKeys();
    // Sorted so that the comparisons do not depend on the order in which the cache lists its keys.
    std::sort(keys.begin(), keys.end());
    return keys;
  };
  cache_.AddEventData(key_, At(1), "e1");
  cache_.AddActionData(other_, At(1), "a1");
  EXPECT_EQ(evictable(), (std::vector<BeaconKey>{key_, other_}));
  EXPECT_EQ(Take(key_, 100), "P&e1");  // taken: nothing left to evict
  EXPECT_EQ(evictable(), std::vector<BeaconKey>{other_});
  cache_.AddEventData(key_, At(1), "e1");
  EXPECT_EQ(evictable(), (std::vector<BeaconKey>{key_, other_}));
  EXPECT_EQ(cache_.evictRecordsByNumber(other_, 5), 1);
  EXPECT_EQ(evictable(), std::vector<BeaconKey>{key_});
  EXPECT_EQ(cache_.evictRecordsByAge(key_, At(1)), 1);
  EXPECT_TRUE(evictable().empty());
  cache_.AddEventData(key_, At(2), "e2");
  cache_.DeleteCacheEntry(key_);
  EXPECT_TRUE(evictable().empty());
  // The other key lost its last record to eviction but keeps its entry; only DeleteCacheEntry
  // removed a key from this list.
  EXPECT_EQ(cache_.GetBeaconKeys(), std::vector<BeaconKey>{other_});
}

// The cutoff itself is included: at 20 the records of 5, 10 and 20 go and the one of 21 stays,
// three characters or 6 bytes.
TEST_F(BeaconCacheTest, EvictByAgeRemovesRecordsAtOrBeforeTheCutoff) {
  cache_.AddEventData(key_, At(10), "e10");
  cache_.AddActionData(key_, At(20), "a20");
  cache_.AddEventData(key_, At(21), "e21");
  cache_.AddActionData(key_, At(5), "a5");
  EXPECT_EQ(cache_.evictRecordsByAge(key_, At(20)), 3);
  EXPECT_EQ(cache_.getNumBytesInCache(), 6);
  EXPECT_EQ(cache_.evictRecordsByAge(other_, At(20)), 0);
  EXPECT_EQ(SendAll(key_), "P&e21");
  EXPECT_TRUE(stderr_->Contains("BeaconCache.evictRecordsByAge()"));
  EXPECT_FALSE(log_->Contains("BeaconCache.evictRecordsByAge()"));
}

TEST_F(BeaconCacheTest, KeysWithoutEntryGiveNeutralResults) {
  EXPECT_EQ(Take(key_, 100), "");
  EXPECT_EQ(cache_.DeleteCacheEntry(key_), 0);
  EXPECT_TRUE(cache_.WaitingRecords(key_).empty());
  EXPECT_TRUE(cache_.IsEmpty(key_));
  EXPECT_TRUE(cache_.GetBeaconKeys().empty());
  EXPECT_EQ(cache_.getNumBytesInCache(), 0);
}

TEST(BeaconKeyTest, TextFormAndOrder) {
  EXPECT_EQ((BeaconKey{-5, 3}).String(), "BeaconKey(sn=-5, seq=3)");
  // The first number decides the order, even against a larger second one.
  EXPECT_LT((BeaconKey{1, 9}), (BeaconKey{2, 0}));
  EXPECT_NE((BeaconKey{1, 0}), (BeaconKey{1, 1}));
}

}  // namespace
}  // namespace orvane
