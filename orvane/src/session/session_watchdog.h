#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "housekeeping/housekeeper.h"
#include "logging/logger.h"
#include "session/session_watchdog_context.h"

namespace orvane::core {

// The job of the SDK's housekeeper that closes split-off sessions after their grace period and
// drives the proxies' splits by duration and idle time. Runs at least every 5 s while a session or
// proxy is listed; with nothing listed it runs when one is.
class SessionWatchdog {
 public:
  SessionWatchdog(std::shared_ptr<logging::Logger> log,
                  std::shared_ptr<SessionWatchdogContext> context,
                  std::shared_ptr<Housekeeper> housekeeper);
  // Stops the job and waits for a pass in progress.
  ~SessionWatchdog();

  SessionWatchdog(const SessionWatchdog&) = delete;
  SessionWatchdog& operator=(const SessionWatchdog&) = delete;

  // Starts the job once; its first pass runs at once.
  void Initialize();
  // Tells the job to stop; no pass starts after it.
  void Shutdown();
  // Returns once a pass in progress has finished (at once when called by the housekeeper).
  void Join();

  void CloseOrEnqueueForClosing(const std::shared_ptr<Session>& session,
                                std::chrono::nanoseconds closeGracePeriod) {
    if (context_->closeOrEnqueueForClosing(session, closeGracePeriod)) wake();
  }
  void DequeueFromClosing(const Session* session) { context_->dequeueFromClosing(session); }
  void AddToSplitByTimeout(const std::shared_ptr<SessionProxy>& proxy) {
    if (context_->addToSplitByTimeout(proxy)) wake();
  }
  void RemoveFromSplitByTimeout(const SessionProxy* proxy) {
    context_->removeFromSplitByTimeout(proxy);
  }

  const std::shared_ptr<SessionWatchdogContext>& context() const { return context_; }

 private:
  // A pass now: something was listed, whose deadline the job's wait may not cover.
  void wake();

  const std::shared_ptr<logging::Logger> log_;
  const std::shared_ptr<SessionWatchdogContext> context_;
  const std::shared_ptr<Housekeeper> housekeeper_;
  std::mutex mutex_;
  std::optional<Housekeeper::JobId> job_;
};

}  // namespace orvane::core
