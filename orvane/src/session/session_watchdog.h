#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "logging/logger.h"
#include "session/session_watchdog_context.h"

namespace orvane::core {

// The task that closes split-off sessions after their grace period and drives the proxies'
// splits by duration and idle time. Wakes at least every 5 s.
class SessionWatchdog {
 public:
  SessionWatchdog(std::shared_ptr<logging::Logger> log,
                  std::shared_ptr<SessionWatchdogContext> context);
  // Stops and joins the task.
  ~SessionWatchdog();

  SessionWatchdog(const SessionWatchdog&) = delete;
  SessionWatchdog& operator=(const SessionWatchdog&) = delete;

  // Starts the task once.
  void Initialize();
  // Tells the task to stop; it ends at once if it sleeps.
  void Shutdown();
  void Join();

  void CloseOrEnqueueForClosing(const std::shared_ptr<Session>& session,
                                std::chrono::nanoseconds closeGracePeriod) {
    context_->closeOrEnqueueForClosing(session, closeGracePeriod);
  }
  void DequeueFromClosing(const Session* session) { context_->dequeueFromClosing(session); }
  void AddToSplitByTimeout(const std::shared_ptr<SessionProxy>& proxy) {
    context_->addToSplitByTimeout(proxy);
  }
  void RemoveFromSplitByTimeout(const SessionProxy* proxy) {
    context_->removeFromSplitByTimeout(proxy);
  }

  const std::shared_ptr<SessionWatchdogContext>& context() const { return context_; }

 private:
  const std::shared_ptr<logging::Logger> log_;
  const std::shared_ptr<SessionWatchdogContext> context_;
  std::thread thread_;
};

}  // namespace orvane::core
