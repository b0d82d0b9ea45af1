/*
 * Keeps processed instances in a mutex-guarded map and hands out shared pointers rather than
 * references into it. A record that a caller has obtained therefore stays alive after Delete or a
 * replacing Add. Lookups that miss return one common empty record, so callers need no null test.
 */
#include "watch/instance_cache.h"

namespace vantrel::watch {

// Built once on first use, which C++ makes thread-safe, so it needs no lock.
const models::GenericInstancePtr& InstanceCache::Empty() {
  static const models::GenericInstancePtr empty = std::make_shared<const models::GenericInstance>();
  return empty;
}

void InstanceCache::Add(const std::string& hash, models::GenericInstancePtr instance,
                        const logging::Time& firstSeen) {
  // Readers rely on Get never yielding null, so a null record is stored as the empty one.
  if (!instance) instance = Empty();
  std::lock_guard lock(mutex_);
  // An existing entry is left alone, so its firstSeen survives. The pointer is copied here because
  // the next line may still need it.
  const auto [it, added] = instances_.try_emplace(hash, Stored{instance, firstSeen});
  if (!added) it->second.instance = std::move(instance);
}

std::pair<models::GenericInstancePtr, bool> InstanceCache::Find(const std::string& hash) const {
  std::lock_guard lock(mutex_);
  auto it = instances_.find(hash);
  if (it == instances_.end()) return {Empty(), false};
  return {it->second.instance, true};
}

models::GenericInstancePtr InstanceCache::Get(const std::string& hash) const {
  return Find(hash).first;
}

void InstanceCache::Delete(const std::string& hash) {
  std::lock_guard lock(mutex_);
  instances_.erase(hash);
}

std::vector<std::string> InstanceCache::Keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  keys.reserve(instances_.size());
  for (const auto& [hash, stored] : instances_)
    keys.push_back(hash);
  return keys;
}

// The snapshot shares the records, and the lock is no longer held while the caller walks through
// it.
std::vector<InstanceCache::Entry> InstanceCache::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> entries;
  entries.reserve(instances_.size());
  for (const auto& [hash, stored] : instances_)
    entries.push_back({hash, stored.instance, stored.firstSeen});
  return entries;
}

size_t InstanceCache::Size() const {
  std::lock_guard lock(mutex_);
  return instances_.size();
}

}  // namespace vantrel::watch
