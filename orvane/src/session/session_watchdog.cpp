#include "session/session_watchdog.h"

#include <utility>

namespace orvane::core {

SessionWatchdog::SessionWatchdog(std::shared_ptr<logging::Logger> log,
                                 std::shared_ptr<SessionWatchdogContext> context)
    : log_(std::move(log)), context_(std::move(context)) {}

SessionWatchdog::~SessionWatchdog() {
  context_->requestShutdown();
  Join();
}

void SessionWatchdog::Initialize() {
  if (thread_.joinable()) return;
  thread_ = std::thread([log = log_, context = context_] {
    log->Debug("SessionWatchdog.run()");
    while (!context->isShutdownRequested())
      context->execute();
  });
}

void SessionWatchdog::Shutdown() {
  log_->Debug("sessionWatchdog.Shutdown()");
  context_->requestShutdown();
}

void SessionWatchdog::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace orvane::core
