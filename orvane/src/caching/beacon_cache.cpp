#include "caching/beacon_cache.h"

#include <algorithm>
#include <utility>

namespace orvane {

BeaconCache::BeaconCache(std::shared_ptr<logging::Logger> log,
                         std::shared_ptr<logging::Logger> defaultLog,
                         std::shared_ptr<SendingCounters> counters)
    : log_(std::move(log)), defaultLog_(std::move(defaultLog)), counters_(std::move(counters)) {}

void BeaconCache::AddObservable(std::shared_ptr<BeaconCacheObserver> observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(std::move(observer));
}

void BeaconCache::RemoveObservable(const std::shared_ptr<BeaconCacheObserver>& observer) {
  std::lock_guard lock(observersMutex_);
  std::erase(observers_, observer);
}

void BeaconCache::AddEventData(const BeaconKey& key, logging::Time timestamp, std::string data) {
  addData(key, timestamp, std::move(data), false);
}

void BeaconCache::AddActionData(const BeaconKey& key, logging::Time timestamp, std::string data) {
  addData(key, timestamp, std::move(data), true);
}

void BeaconCache::addData(const BeaconKey& key, logging::Time timestamp, std::string data,
                          bool isAction) {
  if (log_ && log_->Enabled(logging::Level::Debug)) {
    log_->Debug(isAction ? "BeaconCache.AddActionData()" : "BeaconCache.AddEventData()",
                {{"key", key.String()}, {"data", data}, {"time", timestamp}});
  }
  BeaconCacheRecord record = NewBeaconCacheRecord(timestamp, std::move(data));
  record.sequence = ++lastSequence_;
  // Counted before the record can be sent or evicted, so that no count of records gone ever
  // runs ahead of the count of records recorded (see SendingCounters).
  if (counters_) counters_->Recorded();
  std::optional<int64_t> added;
  // An entry deleted between look-up and addition refuses the record; the record then starts a
  // new entry, as it would had it come a moment later.
  while (!added) {
    auto entry = getCachedEntryOrInsert(key);
    added = isAction ? entry->addActionData(record) : entry->addEventData(record);
  }
  cacheSizeInBytes_ += *added;
  notifyObservers();
}

int BeaconCache::DeleteCacheEntry(const BeaconKey& key) {
  if (log_ && log_->Enabled(logging::Level::Debug)) {
    log_->Debug("BeaconCache.DeleteCacheEntry()", {{"key", key.String()}});
  }
  std::shared_ptr<BeaconCacheEntry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = beacons_.find(key);
    if (it == beacons_.end()) return 0;
    entry = std::move(it->second);
    beacons_.erase(it);
  }
  const BeaconCacheEntry::Detached detached = entry->detach();
  cacheSizeInBytes_ -= detached.countedBytes;
  return detached.records;
}

ChunkRecords BeaconCache::TakeChunk(const BeaconKey& key, size_t prefixSize, int64_t maxSize,
                                    char delimiter, uint64_t maxSequence) {
  auto entry = getCachedEntry(key);
  if (!entry) return {};
  int64_t bytes = 0;
  ChunkRecords chunk = entry->takeChunk(prefixSize, maxSize, delimiter, maxSequence, bytes);
  cacheSizeInBytes_ -= bytes;
  return chunk;
}

std::vector<BeaconCacheRecord> BeaconCache::WaitingRecords(const BeaconKey& key) {
  auto entry = getCachedEntry(key);
  return entry ? entry->waitingRecords() : std::vector<BeaconCacheRecord>{};
}

uint64_t BeaconCache::LowestWaitingSequence() {
  std::vector<std::shared_ptr<BeaconCacheEntry>> entries;
  {
    std::lock_guard lock(mutex_);
    entries.reserve(beacons_.size());
    for (const auto& [key, entry] : beacons_)
      entries.push_back(entry);
  }
  uint64_t lowest = 0;
  for (const auto& entry : entries) {
    const uint64_t sequence = entry->lowestSequence();
    if (sequence != 0 && (lowest == 0 || sequence < lowest)) lowest = sequence;
  }
  return lowest;
}

std::vector<BeaconKey> BeaconCache::GetBeaconKeys() {
  std::lock_guard lock(mutex_);
  std::vector<BeaconKey> keys;
  keys.reserve(beacons_.size());
  for (const auto& [key, entry] : beacons_)
    keys.push_back(key);
  return keys;
}

int BeaconCache::evictRecordsByAge(const BeaconKey& key, logging::Time cutoff) {
  auto entry = getCachedEntry(key);
  if (!entry) return 0;
  int64_t bytes = 0;
  const int evicted = entry->removeRecordsOlderThan(cutoff, bytes);
  cacheSizeInBytes_ -= bytes;
  if (counters_) counters_->Dropped(DropReason::EvictedByAge, static_cast<uint64_t>(evicted));
  if (defaultLog_ && defaultLog_->Enabled(logging::Level::Debug)) {
    defaultLog_->Debug("BeaconCache.evictRecordsByAge()",
                       {{"key", key.String()}, {"timestamp", cutoff}, {"evicted", evicted}});
  }
  return evicted;
}

int BeaconCache::evictRecordsByNumber(const BeaconKey& key, int numRecords) {
  auto entry = getCachedEntry(key);
  if (!entry) return 0;
  int64_t bytes = 0;
  const int evicted = entry->removeOldestRecords(numRecords, bytes);
  cacheSizeInBytes_ -= bytes;
  if (counters_) counters_->Dropped(DropReason::EvictedBySize, static_cast<uint64_t>(evicted));
  if (defaultLog_ && defaultLog_->Enabled(logging::Level::Debug)) {
    defaultLog_->Debug("BeaconCache.evictRecordsByNumber()",
                       {{"key", key.String()}, {"numRecords", numRecords}, {"evicted", evicted}});
  }
  return evicted;
}

bool BeaconCache::IsEmpty(const BeaconKey& key) {
  auto entry = getCachedEntry(key);
  return !entry || entry->getTotalNumBytes() == 0;
}

std::shared_ptr<BeaconCacheEntry> BeaconCache::getCachedEntry(const BeaconKey& key) {
  std::lock_guard lock(mutex_);
  auto it = beacons_.find(key);
  return it == beacons_.end() ? nullptr : it->second;
}

std::shared_ptr<BeaconCacheEntry> BeaconCache::getCachedEntryOrInsert(const BeaconKey& key) {
  std::lock_guard lock(mutex_);
  auto& entry = beacons_[key];
  if (!entry) entry = std::make_shared<BeaconCacheEntry>(key, &waiting_);
  return entry;
}

void BeaconCache::notifyObservers() {
  std::vector<std::shared_ptr<BeaconCacheObserver>> observers;
  {
    std::lock_guard lock(observersMutex_);
    observers = observers_;
  }
  // No lock held: the evictor takes the cache and entry locks while it works.
  for (const auto& observer : observers)
    observer->OnRecordAdded();
}

}  // namespace orvane
