/*
 * Compares one poll's instances, by hash, with the watcher's cache and passes the resulting
 * creation and deletion events to its handler, one after another on the calling thread.
 * PollProcessing runs this on a task. A flag shared with that task stays set until the cache is up
 * to date, and callers check it before starting another result.
 */
#include "watch/processing_task.h"

#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantrel::watch {
namespace {

void Dispatch(Watcher& watcher, const models::GenericInstancePtr& instance, std::string_view type,
              logging::Logger& log, logging::Clock& clock) {
  models::GenericEvent event{instance, std::string(type), clock.Now()};
  const Status status = watcher.Handler(event);
  if (!status.ok()) {
    log.Warn("Error handling event", {{"watcher", watcher.Dump()},
                                      {"thread", platform::ThreadId()},
                                      {"error", status.error().message}});
  }
}

}  // namespace

void ProcessInstances(const std::shared_ptr<Watcher>& watcher, const wmi::Instances& instances,
                      logging::Logger& log, logging::Clock& clock) {
  // With A and B cached and a result of B, C, C, the handler gets one creation for C, then a
  // deletion for A.
  std::vector<std::string> current;
  current.reserve(instances.size());
  for (const models::GenericInstancePtr& instance : instances) {
    std::string hash = instance->Hash();
    current.push_back(hash);
    if (watcher->AlreadyProcessed->Find(hash).second) {
      if (log.Enabled(logging::Level::Trace)) {
        log.Trace("Skipping duplicated instance", {{"Hash", hash}, {"Instance", instance->Dump()}});
      }
    } else {
      if (log.Enabled(logging::Level::Debug)) {
        log.Debug("Will send this to the handler", {{"Hash", hash},
                                                    {"Instance", instance->Dump()},
                                                    {"Serialized", instance->Serialize()}});
      }
      Dispatch(*watcher, instance, models::kInstanceCreationEvent, log, clock);
    }
    // Runs even when the handler failed, so that creation is not sent again while the hash stays
    // cached.
    watcher->AlreadyProcessed->Add(hash, instance);
  }
  // Needs the complete hash list: an instance not yet in it would count as deleted.
  for (const models::GenericInstancePtr& gone : watcher->DeletedInstances(current)) {
    Dispatch(*watcher, gone, models::kInstanceDeletionEvent, log, clock);
  }
}

void PollProcessing::Start(wmi::Instances instances) {
  // Set before the task exists, so Busy is already true when Start returns.
  busy_->store(true);
  // The task shares ownership of the watcher and flag, but the logger and clock are references and
  // must outlive it.
  tasks_.Start([watcher = watcher_, instances = std::move(instances), &log = log_, &clock = clock_,
                busy = busy_] {
    ProcessInstances(watcher, instances, log, clock);
    busy->store(false);
  });
}

void PollProcessing::LogSkipped(int worker) const {
  log_.Debug("Skipping the result of a poll: the last one is still being processed",
             {{"worker", worker}, {"Watcher", watcher_->Class}});
}

}  // namespace vantrel::watch
