#include "session/session_watchdog.h"

#include <utility>

namespace orvane::core {

SessionWatchdog::SessionWatchdog(std::shared_ptr<logging::Logger> log,
                                 std::shared_ptr<SessionWatchdogContext> context,
                                 std::shared_ptr<Housekeeper> housekeeper)
    : log_(std::move(log)), context_(std::move(context)), housekeeper_(std::move(housekeeper)) {}

SessionWatchdog::~SessionWatchdog() {
  context_->requestShutdown();
  Join();
}

void SessionWatchdog::Initialize() {
  std::lock_guard lock(mutex_);
  if (job_) return;
  log_->Debug("SessionWatchdog.run()");
  // The context, not this object: the job must not keep the watchdog alive.
  job_ = housekeeper_->Add([context = context_] {
    if (context->isShutdownRequested()) return Housekeeper::NOT_DUE;
    const std::chrono::nanoseconds sleep = context->execute();
    // A session or proxy listed from here on wakes the job.
    return context->idle() ? Housekeeper::NOT_DUE : sleep;
  });
  housekeeper_->Wake(*job_);
}

void SessionWatchdog::wake() {
  std::lock_guard lock(mutex_);
  if (job_) housekeeper_->Wake(*job_);
}

void SessionWatchdog::Shutdown() {
  log_->Debug("sessionWatchdog.Shutdown()");
  context_->requestShutdown();
}

void SessionWatchdog::Join() {
  std::optional<Housekeeper::JobId> job;
  {
    std::lock_guard lock(mutex_);
    job = job_;
  }
  if (job) housekeeper_->Remove(*job);
}

}  // namespace orvane::core
