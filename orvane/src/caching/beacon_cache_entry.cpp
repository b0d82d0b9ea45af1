#include "caching/beacon_cache_entry.h"

#include <algorithm>
#include <iterator>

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

// `front` followed by `back`, into `back`.
void Prepend(std::vector<BeaconCacheRecord>& front, std::vector<BeaconCacheRecord>& back) {
  front.insert(front.end(), std::make_move_iterator(back.begin()),
               std::make_move_iterator(back.end()));
  back = std::move(front);
  front.clear();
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

bool BeaconCacheEntry::needsDataCopyBeforeSending() {
  std::lock_guard lock(mutex_);
  return eventDataBeingSent_.empty() && actionDataBeingSent_.empty();
}

int64_t BeaconCacheEntry::copyDataForSending() {
  std::lock_guard lock(mutex_);
  eventDataBeingSent_ = std::move(eventData_);
  actionDataBeingSent_ = std::move(actionData_);
  eventData_.clear();
  actionData_.clear();
  eventDataSorted_ = actionDataSorted_ = true;
  updateWaitingLocked();
  const int64_t moved = totalNumBytes_;
  totalNumBytes_ = 0;
  return moved;
}

bool BeaconCacheEntry::hasDataToSend() {
  std::lock_guard lock(mutex_);
  return !eventDataBeingSent_.empty() || !actionDataBeingSent_.empty();
}

std::string BeaconCacheEntry::getChunk(std::string_view chunkPrefix, int64_t maxSize,
                                       char delimiter) {
  std::lock_guard lock(mutex_);
  if (eventDataBeingSent_.empty() && actionDataBeingSent_.empty()) return {};
  std::string chunk(chunkPrefix);
  bool anyRecord = false;
  auto append = [&](std::vector<BeaconCacheRecord>& records) {
    for (auto& record : records) {
      if (static_cast<int64_t>(chunk.size()) > maxSize) continue;
      record.markedForSending = true;
      chunk += delimiter;
      chunk += record.data;
      anyRecord = true;
    }
  };
  append(eventDataBeingSent_);
  append(actionDataBeingSent_);
  // A prefix longer than the limit leaves room for no record; posting it would deliver nothing
  // and the send cycle would ask again for ever.
  if (!anyRecord) return {};
  return chunk;
}

int BeaconCacheEntry::removeDataMarkedForSending() {
  std::lock_guard lock(mutex_);
  auto marked = [](const BeaconCacheRecord& record) { return record.markedForSending; };
  return static_cast<int>(std::erase_if(eventDataBeingSent_, marked) +
                          std::erase_if(actionDataBeingSent_, marked));
}

int64_t BeaconCacheEntry::resetDataMarkedForSending() {
  std::lock_guard lock(mutex_);
  if (eventDataBeingSent_.empty() && actionDataBeingSent_.empty()) return 0;
  int64_t bytes = 0;
  for (auto* list : {&eventDataBeingSent_, &actionDataBeingSent_}) {
    for (auto& record : *list) {
      record.markedForSending = false;
      bytes += record.getDataSizeInBytes();
    }
  }
  Prepend(eventDataBeingSent_, eventData_);
  Prepend(actionDataBeingSent_, actionData_);
  eventDataSorted_ = std::is_sorted(eventData_.begin(), eventData_.end(), Earlier);
  actionDataSorted_ = std::is_sorted(actionData_.begin(), actionData_.end(), Earlier);
  totalNumBytes_ += bytes;
  updateWaitingLocked();
  return bytes;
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
  detached.records = static_cast<int>(eventData_.size() + actionData_.size() +
                                      eventDataBeingSent_.size() + actionDataBeingSent_.size());
  eventData_.clear();
  actionData_.clear();
  eventDataBeingSent_.clear();
  actionDataBeingSent_.clear();
  updateWaitingLocked();
  detached.countedBytes = totalNumBytes_;
  totalNumBytes_ = 0;
  return detached;
}

}  // namespace orvane
