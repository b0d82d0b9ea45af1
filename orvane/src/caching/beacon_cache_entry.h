#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "caching/beacon_cache_record.h"
#include "caching/beacon_key.h"

namespace orvane {

// The keys of the entries that hold records waiting to be sent: the only entries an eviction can
// take records from. Entries keep it up to date under their own lock; its lock is taken inside
// an entry's lock and takes no other.
class WaitingKeys {
 public:
  void Set(const BeaconKey& key, bool waiting);
  std::vector<BeaconKey> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<BeaconKey, BeaconKeyHash> keys_;
};

// The records of one beacon that wait to be sent, in two lists: event records and action records.
// A chunk takes records out of the entry; what it took is no longer counted in `totalNumBytes` and
// can no longer be evicted. Every operation takes the entry's own lock; callers never hold the
// cache lock meanwhile.
//
// An entry removed from the cache is detached: it drops its records and refuses new ones, so a
// thread that looked it up just before the removal cannot change the cache's byte count for it.
class BeaconCacheEntry {
 public:
  // `waiting` (may be null) is told under `key` whether the entry holds waiting records.
  explicit BeaconCacheEntry(BeaconKey key = {}, WaitingKeys* waiting = nullptr)
      : key_(key), waiting_(waiting) {}

  // Append to a data list; returns the size added, or nullopt when the entry is detached (the
  // caller then adds to a fresh entry).
  std::optional<int64_t> addEventData(BeaconCacheRecord& record);
  std::optional<int64_t> addActionData(BeaconCacheRecord& record);

  // Takes out the records of the next chunk (see BeaconCache::TakeChunk) and adds the bytes they
  // counted for to `takenBytes`.
  ChunkRecords takeChunk(size_t prefixSize, int64_t maxSize, char delimiter, uint64_t maxSequence,
                         int64_t& takenBytes);
  // The lowest sequence among the records; 0 when there are none.
  uint64_t lowestSequence();
  // A copy of the event records, then the action records.
  std::vector<BeaconCacheRecord> waitingRecords();

  // Returns the number removed and adds the bytes removed to `removedBytes`.
  int removeRecordsOlderThan(logging::Time cutoff, int64_t& removedBytes);
  int removeOldestRecords(int numRecords, int64_t& removedBytes);

  int64_t getTotalNumBytes();
  struct Detached {
    int64_t countedBytes = 0;
    int records = 0;
  };
  // Drops every record and refuses later additions.
  Detached detach();

 private:
  // Tells `waiting_` when the data lists went from empty to not or back.
  void updateWaitingLocked();

  const BeaconKey key_;
  WaitingKeys* const waiting_;
  bool listed_ = false;  // as last told to waiting_
  std::mutex mutex_;
  std::vector<BeaconCacheRecord> eventData_;
  std::vector<BeaconCacheRecord> actionData_;
  int64_t totalNumBytes_ = 0;
  bool detached_ = false;
  // Whether each data list is in timestamp order. Records mostly come in that order, so an
  // eviction by number seldom has to sort, and its cost stays with the records it removes.
  bool eventDataSorted_ = true;
  bool actionDataSorted_ = true;
};

}  // namespace orvane
