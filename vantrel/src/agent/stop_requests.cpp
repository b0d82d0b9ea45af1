/*
 * Records the first stop reason and wakes the waiting thread; the reason is never cleared or
 * replaced, so later waits return it at once.
 */
#include "agent/stop_requests.h"

#include <utility>

namespace vantrel::agent {

bool StopRequests::Request(const std::string& reason, bool repeatHurries) {
  RepeatHandler repeat;
  {
    std::lock_guard lock(mutex_);
    if (!reason_) {
      reason_ = reason;
      requested_.notify_all();
      return true;
    }
    // Copied under the lock, since SetRepeatHandler may replace it meanwhile.
    if (repeatHurries) repeat = repeat_;
  }
  // Outside the lock: the handler may log.
  if (repeat) repeat(reason);
  return false;
}

std::string StopRequests::Wait() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a request made before the wait.
  requested_.wait(lock, [&] { return reason_.has_value(); });
  return *reason_;
}

bool StopRequests::Requested() {
  std::lock_guard lock(mutex_);
  return reason_.has_value();
}

void StopRequests::SetRepeatHandler(RepeatHandler handler) {
  std::lock_guard lock(mutex_);
  repeat_ = std::move(handler);
}

}  // namespace vantrel::agent
