#include "sending/retry_policy.h"

#include "sending/http_client.h"

namespace orvane::core {

Outcome OutcomeOf(int responseCode) {
  if (responseCode == 0) return Outcome::NotSent;
  // Made up by the client when no answer came (-1, 999).
  if (responseCode < 0 || responseCode == STATUS_REQUEST_NO_ANSWER) return Outcome::Retry;
  if (responseCode >= 500 && responseCode <= 599) return Outcome::Retry;
  if (responseCode == 429) return Outcome::TooManyRequests;
  if (responseCode >= 400) return Outcome::Verdict;
  return Outcome::Accepted;
}

std::chrono::nanoseconds RetryPolicy::BackoffAfter(int failures) const {
  if (failures <= 0) return std::chrono::nanoseconds::zero();
  std::chrono::nanoseconds pause = initialBackoff;
  for (int i = 1; i < failures && pause < maxBackoff; ++i)
    pause *= multiplier;
  return pause < maxBackoff ? pause : maxBackoff;
}

}  // namespace orvane::core
