/*
 * Sorts response codes into outcomes and turns a run of retry answers into a growing, randomly
 * shortened pause. Backoff keeps the count of failures, RetryPolicy turns the count into the
 * longest pause, and Jittered takes up to half of that away.
 */
#include "sending/retry_policy.h"

#include <utility>

#include "sending/http_client.h"

namespace orvane::core {

namespace {

// The resolution of a random draw.
constexpr int32_t kJitterSteps = 1 << 20;

}  // namespace

Outcome OutcomeOf(int responseCode) {
  if (responseCode == 0) return Outcome::NotSent;
  // Made up by the client when no answer came (-1, 999).
  if (responseCode < 0 || responseCode == STATUS_REQUEST_NO_ANSWER) return Outcome::Retry;
  // This test and the one for 429 have to come before the one for 400 and above, which would make
  // a 503 or a 429 a Verdict.
  if (responseCode >= 500 && responseCode <= 599) return Outcome::Retry;
  if (responseCode == 429) return Outcome::TooManyRequests;
  if (responseCode >= 400) return Outcome::Verdict;
  return Outcome::Accepted;
}

std::chrono::nanoseconds RandomPart(std::chrono::nanoseconds whole,
                                    providers::RandomNumberGenerator& random) {
  if (whole <= std::chrono::nanoseconds::zero()) return std::chrono::nanoseconds::zero();
  const double share = static_cast<double>(random.NextIntn(kJitterSteps)) / kJitterSteps;
  return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(whole.count()) * share));
}

std::chrono::nanoseconds Jittered(std::chrono::nanoseconds pause,
                                  providers::RandomNumberGenerator& random) {
  if (pause <= std::chrono::nanoseconds::zero()) return pause;
  return pause - RandomPart(pause / 2, random);
}

std::chrono::nanoseconds RetryPolicy::BackoffAfter(int failures) const {
  if (failures <= 0) return std::chrono::nanoseconds::zero();
  std::chrono::nanoseconds pause = initialBackoff;
  // Stopping at the bound keeps a long run of failures from overflowing the pause. With 1 s, 2 min
  // and a multiplier of 2, the eighth failure reaches 128 s and gets 120 s.
  for (int i = 1; i < failures && pause < maxBackoff; ++i)
    pause *= multiplier;
  return pause < maxBackoff ? pause : maxBackoff;
}

Backoff::Backoff(std::shared_ptr<providers::RandomNumberGenerator> random, RetryPolicy policy)
    : random_(random ? std::move(random) : providers::RandomNumberGenerator::Process()),
      policy_(policy) {}

std::chrono::nanoseconds Backoff::Failed() {
  pause_ = Jittered(policy_.BackoffAfter(++failures_), *random_);
  return pause_;
}

void Backoff::Reset() {
  failures_ = 0;
  pause_ = std::chrono::nanoseconds::zero();
}

}  // namespace orvane::core
