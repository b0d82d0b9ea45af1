#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logging/time.h"
#include "models/generic_instance.h"

namespace vantrel::watch {

// The instances a watcher has processed, by their Hash, each with the time it was first seen.
// Each operation holds the lock for its whole run and no longer: a Find followed by an Add is
// not atomic.
class InstanceCache {
 public:
  struct Entry {
    std::string Hash;
    models::GenericInstancePtr Instance;
    logging::Time FirstSeen;
  };

  // Stores the instance under `hash`, replacing any earlier record; an entry already there keeps
  // its first-seen time. Instances are immutable once handed on, so the cache shares the record
  // rather than copying it.
  void Add(const std::string& hash, models::GenericInstancePtr instance,
           const logging::Time& firstSeen);
  // The stored record and true, or the empty record and false.
  std::pair<models::GenericInstancePtr, bool> Find(const std::string& hash) const;
  // The stored record, or the empty record. Never null.
  models::GenericInstancePtr Get(const std::string& hash) const;
  // Removes the entry; no effect if there is none.
  void Delete(const std::string& hash);
  // A snapshot of the stored hashes, in no defined order.
  std::vector<std::string> Keys() const;
  // A snapshot of the entries, by hash.
  std::vector<Entry> Entries() const;
  // Number of stored instances.
  size_t Size() const;

  // The shared record handed out for a missing hash: empty class, empty maps.
  static const models::GenericInstancePtr& Empty();

 private:
  struct Stored {
    models::GenericInstancePtr instance;
    logging::Time firstSeen;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Stored> instances_;
};

}  // namespace vantrel::watch
