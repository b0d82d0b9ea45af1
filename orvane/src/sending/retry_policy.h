#pragma once

#include <chrono>
#include <memory>

#include "providers/random_number_generator.h"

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
  // 429: the server asks for a pause ("retry-after"); data, settings and capture stay as they
  // are.
  TooManyRequests,
  // Every other code from 400: the server's verdict (capture off, data dropped).
  Verdict,
};

Outcome OutcomeOf(int responseCode);

// A part of `whole` drawn at random, from none of it up to (nearly) the whole; a draw of 0
// gives none.
std::chrono::nanoseconds RandomPart(std::chrono::nanoseconds whole,
                                    providers::RandomNumberGenerator& random);

// A pause drawn at random between half of `pause` and the whole of it, so that hosts that began
// to back off at the same instant (a backend outage) do not all come back at the same instant.
// A draw of 0 gives the whole pause.
std::chrono::nanoseconds Jittered(std::chrono::nanoseconds pause,
                                  providers::RandomNumberGenerator& random);

// The pauses between tries after answers that ask to try again (Outcome::Retry): they start at
// `initialBackoff` and grow by `multiplier` after every further one in a row, up to
// `maxBackoff`. Each pause is drawn with jitter below that value (see Jittered).
struct RetryPolicy {
  std::chrono::nanoseconds initialBackoff;
  std::chrono::nanoseconds maxBackoff;
  int multiplier;

  // The longest pause after `failures` retry answers in a row (1 for the first); none for 0 or
  // less.
  std::chrono::nanoseconds BackoffAfter(int failures) const;
};

// The sender's policy: up to 1 s, 2 s, 4 s, ... up to 2 min, in every sending state.
inline constexpr RetryPolicy SENDING_RETRY_POLICY{std::chrono::seconds(1), std::chrono::minutes(2),
                                                  2};

// Counts the retry answers in a row and draws the pause that follows each.
class Backoff {
 public:
  // `random` is the process's generator when null.
  explicit Backoff(std::shared_ptr<providers::RandomNumberGenerator> random = nullptr,
                   RetryPolicy policy = SENDING_RETRY_POLICY);

  // One more retry answer; returns the pause before the next try, drawn with jitter.
  std::chrono::nanoseconds Failed();
  // An answer that was not a retry answer: the next failure starts the series again.
  void Reset();
  // The pause drawn after the last failure; zero when there are none.
  std::chrono::nanoseconds Pause() const { return pause_; }
  int Failures() const { return failures_; }

 private:
  std::shared_ptr<providers::RandomNumberGenerator> random_;
  RetryPolicy policy_;
  int failures_ = 0;
  std::chrono::nanoseconds pause_{0};
};

}  // namespace orvane::core
