#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "models/generic_instance.h"

namespace vantrel::cache {

// The instances a watcher has processed, by their Hash. Each operation holds the lock for its
// whole run and no longer: a Find followed by an Add is not atomic.
class InstanceCache {
 public:
  // Stores the instance under `hash`, replacing any earlier entry. Instances are immutable once
  // handed on, so the cache shares the record rather than copying it.
  void Add(const std::string& hash, models::GenericInstancePtr instance);
  // The stored record and true, or the empty record and false.
  std::pair<models::GenericInstancePtr, bool> Find(const std::string& hash) const;
  // The stored record, or the empty record. Never null.
  models::GenericInstancePtr Get(const std::string& hash) const;
  // Removes the entry; no effect if there is none.
  void Delete(const std::string& hash);
  // A snapshot of the stored hashes, in no defined order.
  std::vector<std::string> Keys() const;
  // Number of stored instances.
  size_t Size() const;

  // The shared record handed out for a missing hash: empty class, empty maps.
  static const models::GenericInstancePtr& Empty();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, models::GenericInstancePtr> instances_;
};

}  // namespace vantrel::cache
