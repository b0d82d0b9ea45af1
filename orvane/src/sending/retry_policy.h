#pragma once

#include <chrono>

namespace orvane::core {

// What an answer to a status, new-session or beacon request means for the data and the settings
// it concerns.
enum class Outcome {
  // No request was made (code 0).
  NotSent,
  // Below 400: the server took it; its settings apply.
  Accepted,
  // No answer (refused, timed out, cancelled: the made-up codes -1 and 999) or 500-599: nothing
  // was learnt from the server. Data, settings and capture stay as they are; try again later.
  Retry,
  // 429: the server asks for a pause ("retry-after").
  TooManyRequests,
  // Every other code from 400: the server's verdict (capture off, data dropped).
  Verdict,
};

Outcome OutcomeOf(int responseCode);

// The pauses between tries after answers that ask to try again (Outcome::Retry): they start at
// `initialBackoff` and grow by `multiplier` after every further one in a row, up to
// `maxBackoff`.
struct RetryPolicy {
  std::chrono::nanoseconds initialBackoff;
  std::chrono::nanoseconds maxBackoff;
  int multiplier;

  // The pause after `failures` retry answers in a row (1 for the first); none for 0 or less.
  std::chrono::nanoseconds BackoffAfter(int failures) const;
};

// The sender's policy: 1 s, 2 s, 4 s, ... up to 2 min, in every sending state.
inline constexpr RetryPolicy SENDING_RETRY_POLICY{std::chrono::seconds(1), std::chrono::minutes(2),
                                                  2};

// Counts the retry answers in a row and gives the pause that follows each.
class Backoff {
 public:
  explicit Backoff(RetryPolicy policy = SENDING_RETRY_POLICY) : policy_(policy) {}

  // One more retry answer; returns the pause before the next try.
  std::chrono::nanoseconds Failed() { return policy_.BackoffAfter(++failures_); }
  // An answer that was not a retry answer: the next failure starts the series again.
  void Reset() { failures_ = 0; }
  // The pause after the failures so far; zero when there are none.
  std::chrono::nanoseconds Pause() const { return policy_.BackoffAfter(failures_); }
  int Failures() const { return failures_; }

 private:
  RetryPolicy policy_;
  int failures_ = 0;
};

}  // namespace orvane::core
