/*
 * A mutex guards a map from hash to shared record, and each lookup or change takes it for its own
 * run. Misses and null records both come out as one shared empty record, so callers can use the
 * result without a null test.
 */
#include "cache/instance_cache.h"

namespace vantrel::cache {

const models::GenericInstancePtr& InstanceCache::Empty() {
  static const models::GenericInstancePtr empty = std::make_shared<const models::GenericInstance>();
  return empty;
}

void InstanceCache::Add(const std::string& hash, models::GenericInstancePtr instance) {
  // Readers rely on Get never yielding null, so a null record is stored as the empty one.
  if (!instance) instance = Empty();
  std::lock_guard lock(mutex_);
  instances_.insert_or_assign(hash, std::move(instance));
}

std::pair<models::GenericInstancePtr, bool> InstanceCache::Find(const std::string& hash) const {
  std::lock_guard lock(mutex_);
  auto it = instances_.find(hash);
  // The flag alone tells a missing hash from a stored empty record, since both can return the same
  // pointer; Get drops that distinction.
  if (it == instances_.end()) return {Empty(), false};
  return {it->second, true};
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
  for (const auto& [hash, instance] : instances_)
    keys.push_back(hash);
  return keys;
}

size_t InstanceCache::Size() const {
  std::lock_guard lock(mutex_);
  return instances_.size();
}

}  // namespace vantrel::cache
