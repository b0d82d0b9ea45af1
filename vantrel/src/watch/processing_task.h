#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "logging/clock.h"
#include "logging/logger.h"
#include "watch/task_group.h"
#include "watch/watcher.h"
#include "wmi/querier.h"

namespace vantrel::watch {

// The work on one poll's result: a creation event for every instance not yet in the watcher's
// cache (in the given order), then a deletion event for every cached instance missing from the
// result. Calls the handler synchronously; its errors are only logged.
void ProcessInstances(const std::shared_ptr<Watcher>& watcher, const wmi::Instances& instances,
                      logging::Logger& log, logging::Clock& clock);

// Hands one watcher's poll results to processing tasks, one poll at a time. Two processings of
// one watcher running alongside each other could both find an instance new and report it twice,
// so the result of a poll whose predecessor is still being processed is left alone (see Busy):
// what it holds is still in WMI for the next poll.
class PollProcessing {
 public:
  PollProcessing(std::shared_ptr<Watcher> watcher, logging::Logger& log, logging::Clock& clock,
                 TaskGroup& tasks)
      : watcher_(std::move(watcher)), log_(log), clock_(clock), tasks_(tasks) {}

  // Whether the processing of the last poll is still running.
  bool Busy() const { return busy_->load(); }
  // Starts processing `instances` on a task of its own; only when not Busy.
  void Start(wmi::Instances instances);
  // The debug entry for a poll result left alone because of Busy.
  void LogSkipped(int worker) const;

 private:
  std::shared_ptr<Watcher> watcher_;
  logging::Logger& log_;
  logging::Clock& clock_;
  TaskGroup& tasks_;
  // Shared with the task, which may outlive this object.
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vantrel::watch
