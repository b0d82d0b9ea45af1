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

// All records of one beacon: those waiting (data lists) and those of the current send cycle
// (being-sent lists). Only the waiting records are counted in `totalNumBytes` and can be evicted.
// Every operation takes the entry's own lock; callers never hold the cache lock meanwhile.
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

  // Whether no send cycle is pending (both being-sent lists empty).
  bool needsDataCopyBeforeSending();
  // Moves the data lists into the being-sent lists; returns the bytes no longer counted.
  int64_t copyDataForSending();
  bool hasDataToSend();
  // The prefix followed by records of the current cycle (see BeaconCache::GetNextBeaconChunk).
  std::string getChunk(std::string_view chunkPrefix, int64_t maxSize, char delimiter);
  // Returns the number of records removed.
  int removeDataMarkedForSending();
  // Puts the records of the current cycle back in front of the data lists; returns the bytes
  // counted again.
  int64_t resetDataMarkedForSending();

  // Returns the number removed and adds the bytes removed to `removedBytes`.
  int removeRecordsOlderThan(logging::Time cutoff, int64_t& removedBytes);
  int removeOldestRecords(int numRecords, int64_t& removedBytes);

  int64_t getTotalNumBytes();
  struct Detached {
    int64_t countedBytes = 0;  // of the waiting records
    int records = 0;           // waiting and in flight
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
  std::vector<BeaconCacheRecord> eventDataBeingSent_;
  std::vector<BeaconCacheRecord> actionDataBeingSent_;
  int64_t totalNumBytes_ = 0;
  bool detached_ = false;
  // Whether each data list is in timestamp order. Records mostly come in that order, so an
  // eviction by number seldom has to sort, and its cost stays with the records it removes.
  bool eventDataSorted_ = true;
  bool actionDataSorted_ = true;
};

}  // namespace orvane
