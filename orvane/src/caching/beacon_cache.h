#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounting/sending_counters.h"
#include "caching/beacon_cache_entry.h"
#include "caching/beacon_cache_observer.h"
#include "caching/beacon_cache_record.h"
#include "caching/beacon_key.h"
#include "logging/logger.h"
#include "logging/time.h"

namespace orvane {

// The SDK's in-memory store of serialised beacon records, one entry per session, shared by the
// recording threads, the sender and the evictor. Byte counts are two per byte of record text and
// cover the records waiting here; a chunk takes its records out (TakeChunk), and from then on
// the chunk accounts for them.
//
// Operations on a key without entry do nothing and return the neutral value.
//
// With counters, the cache counts the records it takes and those its eviction removes; the
// records that other operations remove are returned to the caller, who knows why they go.
class BeaconCache {
 public:
  // `defaultLog` receives the eviction entries that go to the process's standard-error logger
  // rather than the SDK logger; null drops them. `counters` may be null.
  explicit BeaconCache(std::shared_ptr<logging::Logger> log,
                       std::shared_ptr<logging::Logger> defaultLog = nullptr,
                       std::shared_ptr<SendingCounters> counters = nullptr);

  BeaconCache(const BeaconCache&) = delete;
  BeaconCache& operator=(const BeaconCache&) = delete;

  void AddObservable(std::shared_ptr<BeaconCacheObserver> observer);
  // Unregisters an observer, so nobody waits on it once its receiver is gone.
  void RemoveObservable(const std::shared_ptr<BeaconCacheObserver>& observer);

  void AddEventData(const BeaconKey& key, logging::Time timestamp, std::string data);
  void AddActionData(const BeaconKey& key, logging::Time timestamp, std::string data);
  // Drops the entry with all its records, also those of a send cycle in progress. Returns the
  // number of records dropped.
  int DeleteCacheEntry(const BeaconKey& key);

  // Takes out the records of the next chunk of `key`, each preceded by `delimiter`: event records
  // first, then action records, in the order they wait, as long as the chunk (a prefix of
  // `prefixSize` bytes and the records) is not longer than `maxSize` before a record is appended
  // (a chunk can thus exceed it by one record). Records that do not fit stay, and so do those
  // numbered above `maxSequence`. The chunk is empty when no entry holds records or the prefix
  // alone is longer than `maxSize`.
  ChunkRecords TakeChunk(const BeaconKey& key, size_t prefixSize, int64_t maxSize, char delimiter,
                         uint64_t maxSequence = UINT64_MAX);
  // The sequence number of the last record taken, and the lowest one among the records waiting
  // here (0 when none wait): records are numbered 1, 2, 3, ... as they enter.
  uint64_t LastSequence() const { return lastSequence_.load(); }
  uint64_t LowestWaitingSequence();
  // A copy of the records waiting for `key`: event records, then action records, each list in the
  // order it waits.
  std::vector<BeaconCacheRecord> WaitingRecords(const BeaconKey& key);

  // A snapshot of the keys, in no defined order.
  std::vector<BeaconKey> GetBeaconKeys();
  // A snapshot of the keys whose entries hold records waiting to be sent, the only ones the
  // evictions can take records from, in no defined order. A pass of the evictor thus costs
  // nothing for the sessions that have sent everything, however many there are.
  std::vector<BeaconKey> GetEvictableBeaconKeys() { return waiting_.Snapshot(); }
  // Removes the waiting records whose timestamp is not after `cutoff`.
  int evictRecordsByAge(const BeaconKey& key, logging::Time cutoff);
  // Removes up to `numRecords` of the earliest waiting records (on equal timestamps the action
  // record first); sorts the entry's waiting records by timestamp.
  int evictRecordsByNumber(const BeaconKey& key, int numRecords);
  // True when no records wait, or without entry.
  bool IsEmpty(const BeaconKey& key);
  int64_t getNumBytesInCache() const { return cacheSizeInBytes_.load(); }
  // Null when the cache was made without counters.
  const std::shared_ptr<SendingCounters>& counters() const { return counters_; }

 private:
  std::shared_ptr<BeaconCacheEntry> getCachedEntry(const BeaconKey& key);
  std::shared_ptr<BeaconCacheEntry> getCachedEntryOrInsert(const BeaconKey& key);
  void addData(const BeaconKey& key, logging::Time timestamp, std::string data, bool isAction);
  void notifyObservers();

  std::shared_ptr<logging::Logger> log_;
  std::shared_ptr<logging::Logger> defaultLog_;
  const std::shared_ptr<SendingCounters> counters_;
  WaitingKeys waiting_;
  std::mutex mutex_;  // the map only; never held together with an entry lock
  // Hashed: every record looks its entry up, on a host with as many entries as sessions.
  std::unordered_map<BeaconKey, std::shared_ptr<BeaconCacheEntry>, BeaconKeyHash> beacons_;
  std::atomic<int64_t> cacheSizeInBytes_{0};
  std::atomic<uint64_t> lastSequence_{0};
  std::mutex observersMutex_;
  std::vector<std::shared_ptr<BeaconCacheObserver>> observers_;
};

}  // namespace orvane
