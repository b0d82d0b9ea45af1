#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/instance_cache.h"
#include "common/expected.h"
#include "models/generic_instance.h"

namespace vantrel::watch {

// Receives a watcher's events, one at a time; a returned error is only logged.
using HandlerFunc = std::function<Status(const models::GenericEvent&)>;

// One polled WMI class with its handler, counters and the instances already passed on. The
// worker that takes the record owns it; its processing tasks read it at the same time, so the
// counters are atomic.
struct Watcher {
  std::string Namespace;
  std::string Class;
  std::atomic<int64_t> Errors{0};  // consecutive failed polls
  HandlerFunc Handler;
  std::atomic<int64_t> Cycles{0};  // poll attempts so far
  std::shared_ptr<cache::InstanceCache> AlreadyProcessed;

  Watcher() = default;
  Watcher(std::string ns, std::string cls, HandlerFunc handler,
          std::shared_ptr<cache::InstanceCache> alreadyProcessed);
  // A copy shares the handler and the cache; the counters are copied as they are now.
  Watcher(const Watcher& other);
  Watcher& operator=(const Watcher& other);

  // Removes from AlreadyProcessed every instance whose hash is not among `currentHashes` and
  // returns those instances.
  std::vector<models::GenericInstancePtr> DeletedInstances(
      const std::vector<std::string>& currentHashes);

  // One-line dump for log fields; the handler and the cache are shown by reference.
  std::string Dump() const;
};

}  // namespace vantrel::watch
