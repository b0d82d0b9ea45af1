#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "logging/clock.h"
#include "session/session.h"

namespace orvane::core {

class SessionProxy;

// Longest sleep of the watchdog between passes.
inline constexpr std::chrono::nanoseconds SESSION_WATCHDOG_DEFAULT_SLEEP_TIME =
    std::chrono::seconds(5);

// The watchdog's lists: split-off sessions waiting for their grace period, and proxies that
// split by time. The lock covers the list operations only; never call a session or proxy with it
// held, they call back in.
class SessionWatchdogContext {
 public:
  explicit SessionWatchdogContext(logging::Clock& clock) : clock_(clock) {}

  // One pass: closes expired sessions, splits due proxies; returns the time until the next
  // deadline, at most 5 s.
  std::chrono::nanoseconds execute();
  // Nothing is listed: no pass is due until something is.
  bool idle() const;
  bool isShutdownRequested() const { return shutdown_.load(); }
  void requestShutdown();

  // Both return whether they listed it (a session that could end at once, or a proxy after the
  // shutdown, is not).
  bool closeOrEnqueueForClosing(const std::shared_ptr<Session>& session,
                                std::chrono::nanoseconds closeGracePeriod);
  void dequeueFromClosing(const Session* session);
  bool addToSplitByTimeout(const std::shared_ptr<SessionProxy>& proxy);
  void removeFromSplitByTimeout(const SessionProxy* proxy);

  // Both return the time until their next deadline, at most 5 s.
  std::chrono::nanoseconds closeExpiredSessions();
  std::chrono::nanoseconds splitTimedOutSessions();

  std::vector<std::shared_ptr<Session>> getSessionsToClose() const;
  std::vector<std::shared_ptr<SessionProxy>> getSessionsToSplitByTimeout() const;
  logging::Clock& clock() const { return clock_; }

 private:
  logging::Clock& clock_;
  std::atomic<bool> shutdown_{false};
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Session>> sessionsToClose_;
  std::vector<std::shared_ptr<SessionProxy>> sessionsToSplitByTimeout_;
};

}  // namespace orvane::core
