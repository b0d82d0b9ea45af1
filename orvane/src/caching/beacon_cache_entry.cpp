#include "caching/beacon_cache_entry.h"

#include <algorithm>

namespace orvane {
namespace {

// Removes the records that `remove` selects, keeping the order of the rest; adds their sizes to
// `bytes` and returns their number.
template <class Predicate>
int RemoveIf(std::vector<BeaconCacheRecord>& records, Predicate remove, int64_t& bytes) {
  int count = 0;
  std::erase_if(records, [&](const BeaconCacheRecord& record) {
    if (!remove(record)) return false;
    bytes += record.getDataSizeInBytes();
    ++count;
    return true;
  });
  return count;
}

bool Earlier(const BeaconCacheRecord& a, const BeaconCacheRecord& b) {
  return a.timestamp < b.timestamp;
}

}  // namespace

void WaitingKeys::Set(const BeaconKey& key, bool waiting) {
  std::lock_guard lock(mutex_);
  if (waiting) {
    keys_.insert(key);
  } else {
    keys_.erase(key);
  }
}

std::vector<BeaconKey> WaitingKeys::Snapshot() const {
  std::lock_guard lock(mutex_);
  return std::vector<BeaconKey>(keys_.begin(), keys_.end());
}

void BeaconCacheEntry::updateWaitingLocked() {
  const bool waiting = !detached_ && (!eventData_.empty() || !actionData_.empty());
  if (waiting == listed_) return;
  listed_ = waiting;
  if (waiting_ != nullptr) waiting_->Set(key_, waiting);
}

std::optional<int64_t> BeaconCacheEntry::addEventData(BeaconCacheRecord& record) {
  std::lock_guard lock(mutex_);
  if (detached_) return std::nullopt;
  const int64_t size = record.getDataSizeInBytes();
  if (!eventData_.empty() && record.timestamp < eventData_.back().timestamp) {
    eventDataSorted_ = false;
  }
  eventData_.push_back(std::move(record));
  totalNumBytes_ += size;
  updateWaitingLocked();
  return size;
}

std::optional<int64_t> BeaconCacheEntry::addActionData(BeaconCacheRecord& record) {
  std::lock_guard lock(mutex_);
  if (detached_) return std::nullopt;
  const int64_t size = record.getDataSizeInBytes();
  if (!actionData_.empty() && record.timestamp < actionData_.back().timestamp) {
    actionDataSorted_ = false;
  }
  actionData_.push_back(std::move(record));
  totalNumBytes_ += size;
  updateWaitingLocked();
  return size;
}

ChunkRecords BeaconCacheEntry::takeChunk(size_t prefixSize, int64_t maxSize, char delimiter,
                                         uint64_t maxSequence, int64_t& takenBytes) {
  std::lock_guard lock(mutex_);
  ChunkRecords chunk;
  int64_t bytes = 0;
  // A record is appended as long as the chunk, prefix included, is not longer than `maxSize`
  // before it: a chunk can thus exceed the limit by one record. A prefix longer than the limit
  // leaves room for none. Records numbered above `maxSequence` stay where they are.
  auto take = [&](std::vector<BeaconCacheRecord>& records) {
    auto kept = records.begin();
    for (auto it = records.begin(); it != records.end(); ++it) {
      if (it->sequence <= maxSequence &&
          static_cast<int64_t>(prefixSize + chunk.text.size()) <= maxSize) {
        chunk.text += delimiter;
        chunk.text += it->data;
        ++chunk.count;
        bytes += it->getDataSizeInBytes();
        if (chunk.lowestSequence == 0 || it->sequence < chunk.lowestSequence) {
          chunk.lowestSequence = it->sequence;
        }
        if (chunk.newest < it->timestamp) chunk.newest = it->timestamp;
        continue;
      }
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    records.erase(kept, records.end());
  };
  take(eventData_);
  take(actionData_);
  totalNumBytes_ -= bytes;
  updateWaitingLocked();
  takenBytes += bytes;
  return chunk;
}

std::vector<BeaconCacheRecord> BeaconCacheEntry::waitingRecords() {
  std::lock_guard lock(mutex_);
  std::vector<BeaconCacheRecord> records = eventData_;
  records.insert(records.end(), actionData_.begin(), actionData_.end());
  return records;
}

uint64_t BeaconCacheEntry::lowestSequence() {
  std::lock_guard lock(mutex_);
  uint64_t lowest = 0;
  for (const auto* list : {&eventData_, &actionData_}) {
    for (const BeaconCacheRecord& record : *list) {
      if (lowest == 0 || record.sequence < lowest) lowest = record.sequence;
    }
  }
  return lowest;
}

int BeaconCacheEntry::removeRecordsOlderThan(logging::Time cutoff, int64_t& removedBytes) {
  std::lock_guard lock(mutex_);
  int64_t bytes = 0;
  auto old = [&](const BeaconCacheRecord& record) { return record.timestamp <= cutoff; };
  int removed = RemoveIf(eventData_, old, bytes);
  removed += RemoveIf(actionData_, old, bytes);
  totalNumBytes_ -= bytes;
  updateWaitingLocked();
  removedBytes += bytes;
  return removed;
}

int BeaconCacheEntry::removeOldestRecords(int numRecords, int64_t& removedBytes) {
  std::lock_guard lock(mutex_);
  if (!eventDataSorted_) std::stable_sort(eventData_.begin(), eventData_.end(), Earlier);
  if (!actionDataSorted_) std::stable_sort(actionData_.begin(), actionData_.end(), Earlier);
  eventDataSorted_ = actionDataSorted_ = true;

  size_t events = 0;
  size_t actions = 0;
  int removed = 0;
  int64_t bytes = 0;
  while (removed < numRecords) {
    const bool eventsLeft = events < eventData_.size();
    const bool actionsLeft = actions < actionData_.size();
    if (!eventsLeft && !actionsLeft) break;
    // On equal timestamps the action record goes first.
    if (eventsLeft &&
        (!actionsLeft || eventData_[events].timestamp < actionData_[actions].timestamp)) {
      bytes += eventData_[events++].getDataSizeInBytes();
    } else {
      bytes += actionData_[actions++].getDataSizeInBytes();
    }
    ++removed;
  }
  eventData_.erase(eventData_.begin(), eventData_.begin() + static_cast<std::ptrdiff_t>(events));
  actionData_.erase(actionData_.begin(),
                    actionData_.begin() + static_cast<std::ptrdiff_t>(actions));
  totalNumBytes_ -= bytes;
  updateWaitingLocked();
  removedBytes += bytes;
  return removed;
}

int64_t BeaconCacheEntry::getTotalNumBytes() {
  std::lock_guard lock(mutex_);
  return totalNumBytes_;
}

BeaconCacheEntry::Detached BeaconCacheEntry::detach() {
  std::lock_guard lock(mutex_);
  detached_ = true;
  Detached detached;
  detached.records = static_cast<int>(eventData_.size() + actionData_.size());
  eventData_.clear();
  actionData_.clear();
  updateWaitingLocked();
  detached.countedBytes = totalNumBytes_;
  totalNumBytes_ = 0;
  return detached;
}

}  // namespace orvane
