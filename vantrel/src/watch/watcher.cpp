/*
 * Turns successive polls of a class into creation and deletion events by comparing instance hashes
 * with the AlreadyProcessed cache, and converts that cache to and from the form kept across
 * restarts. An instance whose hash changes between polls gives a creation for the new hash and a
 * deletion for the old one. Restore belongs before the first Diff, or remembered instances would
 * be reported as new.
 */
#include "watch/watcher.h"

#include <unordered_set>

#include <fmt/format.h>

namespace vantrel::watch {

std::vector<models::GenericEvent> Watcher::Diff(const wmi::Instances& instances,
                                                const logging::Time& now, logging::Logger& log) {
  std::vector<models::GenericEvent> events;
  std::vector<std::string> current;
  current.reserve(instances.size());
  for (const models::GenericInstancePtr& instance : instances) {
    std::string hash = instance->Hash();
    current.push_back(hash);
    if (AlreadyProcessed.Find(hash).second) {
      // The level is checked first because Dump would otherwise be built for every known instance
      // on every poll.
      if (log.Enabled(logging::Level::Trace)) {
        log.Trace("Skipping duplicated instance", {{"Hash", hash}, {"Instance", instance->Dump()}});
      }
    } else {
      if (log.Enabled(logging::Level::Debug)) {
        log.Debug("Will send this to the handler", {{"Hash", hash},
                                                    {"Instance", instance->Dump()},
                                                    {"Serialized", instance->Serialize()}});
      }
      events.push_back({instance, std::string(models::kInstanceCreationEvent), now});
    }
    // Known and new hashes both pass here, and within the loop, so a second instance with the same
    // hash in one poll is found above and gives no second creation.
    AlreadyProcessed.Add(hash, instance, now);
  }
  // An empty poll result makes every cached instance count as deleted, so Diff must not be called
  // for a failed query.
  for (models::GenericInstancePtr& gone : DeletedInstances(current))
    events.push_back({std::move(gone), std::string(models::kInstanceDeletionEvent), now});
  return events;
}

std::vector<models::GenericInstancePtr> Watcher::DeletedInstances(
    const std::vector<std::string>& currentHashes) {
  const std::unordered_set<std::string> current(currentHashes.begin(), currentHashes.end());
  std::vector<models::GenericInstancePtr> deleted;
  for (const std::string& key : AlreadyProcessed.Keys()) {
    if (current.count(key) != 0) continue;
    // The instance is fetched before its key is deleted, since the deletion event still has to
    // carry it.
    deleted.push_back(AlreadyProcessed.Get(key));
    AlreadyProcessed.Delete(key);
  }
  return deleted;
}

void Watcher::Restore(const RememberedClass& remembered) {
  for (const RememberedInstance& instance : remembered.Instances) {
    // The remembered first sighting is passed on, not the time of the restart.
    AlreadyProcessed.Add(instance.Hash, RestoredInstance(remembered, instance), instance.FirstSeen);
  }
}

RememberedClass Watcher::Remembered() const {
  RememberedClass remembered{Namespace, Class, SessionProperty, {}};
  for (const InstanceCache::Entry& entry : AlreadyProcessed.Entries())
    remembered.Instances.push_back(Remember(entry, SessionProperty));
  return remembered;
}

std::string Watcher::Dump() const {
  // Doubled braces are fmt's escape for literal ones, so the text starts with "{Namespace:".
  return fmt::format("{{Namespace:{} Class:{} Errors:{} Cycles:{} AlreadyProcessed:{}}}", Namespace,
                     Class, Errors, Cycles, AlreadyProcessed.Size());
}

std::string WatcherName(std::string_view ns, std::string_view cls) {
  return fmt::format("{{Namespace:{} Class:{}}}", ns, cls);
}

}  // namespace vantrel::watch
