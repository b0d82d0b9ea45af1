#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"
#include "logging/time.h"
#include "models/generic_instance.h"
#include "watch/instance_cache.h"
#include "watch/memory_file.h"
#include "wmi/querier.h"

namespace vantrel::watch {

// One polled WMI class: what it is, the instances already passed on and its poll counters. The
// poll rounds own it; only the round thread reads or writes it.
struct Watcher {
  std::string Namespace;
  std::string Class;
  int64_t Errors = 0;  // consecutive failed polls
  int64_t Cycles = 0;  // poll attempts so far
  InstanceCache AlreadyProcessed;
  // The property of this class's instances that names their session, kept in the watchers'
  // memory with each instance; empty when it names none.
  std::string SessionProperty = {};

  // The events of one successful poll of this class, all stamped `now`: a creation for every
  // instance not yet passed on (in WMI's order), then a deletion for every cached instance
  // missing from `instances`. Updates the cache to hold exactly `instances`, an instance first
  // seen now with `now` as its first sighting.
  std::vector<models::GenericEvent> Diff(const wmi::Instances& instances, const logging::Time& now,
                                         logging::Logger& log);

  // Removes from AlreadyProcessed every instance whose hash is not among `currentHashes` and
  // returns those instances.
  std::vector<models::GenericInstancePtr> DeletedInstances(
      const std::vector<std::string>& currentHashes);

  // Takes the remembered instances as already passed on: each as the small instance that stands
  // for it (RestoredInstance), so that a deletion of it carries its session.
  void Restore(const RememberedClass& remembered);
  // What the watchers' memory keeps of this watcher's cache.
  RememberedClass Remembered() const;

  // One-line dump for log fields; the cache is shown by its size.
  std::string Dump() const;
};

// A watched class as its worker's log entries name it: "{Namespace:<ns> Class:<class>}".
std::string WatcherName(std::string_view ns, std::string_view cls);

}  // namespace vantrel::watch
