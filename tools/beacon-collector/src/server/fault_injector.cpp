/*
 * Decides request by request whether to inject a failure, and holds the answer delay. Failures
 * come from a count, a time window or both, which share one failure_, so the latest call sets the
 * answer for both. One mutex guards all the state, and the caller supplies the current time.
 */
#include "server/fault_injector.h"

namespace vantrel::collector {

void FaultInjector::FailNext(int count, Failure failure) {
  std::lock_guard lock(mutex_);
  remaining_ = count > 0 ? count : 0;
  failure_ = std::move(failure);
}

void FaultInjector::FailUntil(logging::Time until, Failure failure) {
  std::lock_guard lock(mutex_);
  failUntil_ = until;
  failure_ = std::move(failure);
}

std::optional<FaultInjector::Failure> FaultInjector::TakeFailure(logging::Time now) {
  std::lock_guard lock(mutex_);
  // The window goes first and leaves the count alone: with 3 remaining, all 3 are still due once
  // it closes. It excludes failUntil_ itself.
  if (!failUntil_.IsZero() && now < failUntil_) return failure_;
  if (remaining_ <= 0) return std::nullopt;
  --remaining_;
  return failure_;
}

void FaultInjector::SetDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay.count() > 0 ? delay : std::chrono::milliseconds(0);
}

std::chrono::milliseconds FaultInjector::Delay() const {
  std::lock_guard lock(mutex_);
  return delay_;
}

void FaultInjector::Reset() {
  std::lock_guard lock(mutex_);
  remaining_ = 0;
  failUntil_ = logging::Time();
  failure_ = Failure{};
  delay_ = std::chrono::milliseconds(0);
}

nlohmann::ordered_json FaultInjector::State() const {
  std::lock_guard lock(mutex_);
  return {{"fail", remaining_},
          {"fail-until-ms", failUntil_.IsZero() ? 0 : failUntil_.UnixMillis()},
          {"code", failure_.code},
          {"retry-after", failure_.retry_after},
          {"delay-ms", delay_.count()}};
}

}  // namespace vantrel::collector
