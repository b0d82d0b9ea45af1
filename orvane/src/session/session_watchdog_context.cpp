/*
 * Runs one watchdog pass over two mutex-guarded lists and works out how long the job may sleep
 * before the next. Each half of a pass copies its list under the lock and walks the copy, so
 * sessions and proxies can call back in to add or remove entries meanwhile. The listing methods
 * return true when the job needs waking, as a new deadline may fall before the sleep already
 * handed out.
 */
#include "session/session_watchdog_context.h"

#include <algorithm>

#include "session/session_proxy.h"

namespace orvane::core {

std::chrono::nanoseconds SessionWatchdogContext::execute() {
  const auto closeTime = closeExpiredSessions();
  const auto splitTime = splitTimedOutSessions();
  return std::min(closeTime, splitTime);
}

bool SessionWatchdogContext::idle() const {
  std::lock_guard lock(mutex_);
  return sessionsToClose_.empty() && sessionsToSplitByTimeout_.empty();
}

void SessionWatchdogContext::requestShutdown() {
  // No pass runs after this, so the lists are let go: a listed proxy holds the watchdog, and
  // keeping it here would keep both alive. They are released outside the lock because a last
  // reference may end a proxy, which calls back in.
  std::vector<std::shared_ptr<Session>> toClose;
  std::vector<std::shared_ptr<SessionProxy>> toSplit;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that addToSplitByTimeout checks it with, so a proxy is either swapped out
    // here or turned away there.
    shutdown_ = true;
    toClose.swap(sessionsToClose_);
    toSplit.swap(sessionsToSplitByTimeout_);
  }
}

bool SessionWatchdogContext::closeOrEnqueueForClosing(const std::shared_ptr<Session>& session,
                                                      std::chrono::nanoseconds closeGracePeriod) {
  if (session->tryEnd()) return false;
  // Written before the session is listed, so a pass always sees it.
  session->setSplitByEventsGracePeriodEndTime(clock_.Now() + closeGracePeriod);
  std::lock_guard lock(mutex_);
  sessionsToClose_.push_back(session);
  return true;
}

void SessionWatchdogContext::dequeueFromClosing(const Session* session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessionsToClose_, [session](const auto& s) { return s.get() == session; });
}

bool SessionWatchdogContext::addToSplitByTimeout(const std::shared_ptr<SessionProxy>& proxy) {
  std::lock_guard lock(mutex_);
  if (shutdown_) return false;
  sessionsToSplitByTimeout_.push_back(proxy);
  return true;
}

void SessionWatchdogContext::removeFromSplitByTimeout(const SessionProxy* proxy) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessionsToSplitByTimeout_, [proxy](const auto& p) { return p.get() == proxy; });
}

std::chrono::nanoseconds SessionWatchdogContext::closeExpiredSessions() {
  std::chrono::nanoseconds sleep = SESSION_WATCHDOG_DEFAULT_SLEEP_TIME;
  std::vector<std::shared_ptr<Session>> expired;
  for (const auto& session : getSessionsToClose()) {
    const logging::Time now = clock_.Now();
    const logging::Time end = session->getSplitByEventsGracePeriodEndTime();
    // A deadline equal to now has not expired: it makes the sleep 0, and a later pass closes the
    // session.
    if (end < now) {
      expired.push_back(session);
    } else {
      sleep = std::min(sleep, end - now);
    }
  }
  // Ending a session does not unlist it here; it stays listed until dequeueFromClosing or
  // requestShutdown takes it off.
  for (const auto& session : expired)
    session->endWithEvent(false, clock_.Now());
  return sleep;
}

std::chrono::nanoseconds SessionWatchdogContext::splitTimedOutSessions() {
  std::chrono::nanoseconds sleep = SESSION_WATCHDOG_DEFAULT_SLEEP_TIME;
  for (const auto& proxy : getSessionsToSplitByTimeout()) {
    const logging::Time next = proxy->splitSessionByTime();
    if (next.IsZero()) continue;
    const auto until = next - clock_.Now();
    // A split due in 3 s cuts the sleep from 5 s to 3 s; one already 1 s past is ignored and
    // leaves it at 5 s.
    if (until >= std::chrono::nanoseconds::zero() && until < sleep) sleep = until;
  }
  return sleep;
}

std::vector<std::shared_ptr<Session>> SessionWatchdogContext::getSessionsToClose() const {
  std::lock_guard lock(mutex_);
  return sessionsToClose_;
}

std::vector<std::shared_ptr<SessionProxy>> SessionWatchdogContext::getSessionsToSplitByTimeout()
    const {
  std::lock_guard lock(mutex_);
  return sessionsToSplitByTimeout_;
}

}  // namespace orvane::core
