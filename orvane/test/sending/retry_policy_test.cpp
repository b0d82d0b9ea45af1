// The sender's retry policy as data: which answers are retried, and the pauses between tries.

#include "sending/retry_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sending/http_client.h"

namespace orvane::core {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// The rows at 499 and 600 pin both ends of the retried range, which the 500 and 599 rows fill from
// inside. 429 has an outcome of its own apart from the other 4xx codes, 304 counts as accepted
// like the 2xx codes, and 0 is not taken for a missing answer.
TEST(RetryPolicyTest, OnlyMissingAnswersAnd5xxAreRetried) {
  struct Case {
    int code;
    Outcome outcome;
  };
  const Case cases[] = {
      {0, Outcome::NotSent},
      {NO_ANSWER, Outcome::Retry},
      {STATUS_REQUEST_NO_ANSWER, Outcome::Retry},
      {500, Outcome::Retry},
      {502, Outcome::Retry},
      {503, Outcome::Retry},
      {599, Outcome::Retry},
      {429, Outcome::TooManyRequests},
      {400, Outcome::Verdict},
      {403, Outcome::Verdict},
      {404, Outcome::Verdict},
      {499, Outcome::Verdict},
      {600, Outcome::Verdict},
      {200, Outcome::Accepted},
      {204, Outcome::Accepted},
      {304, Outcome::Accepted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OutcomeOf(c.code), c.outcome) << c.code;
  }
}

// Draws what it is given, the last value for ever.
class ScriptedDraws final : public providers::RandomNumberGenerator {
 public:
  explicit ScriptedDraws(std::vector<int32_t> draws) : draws_(std::move(draws)) {}
  int64_t NextInt63() override { return 0; }
  int32_t NextIntn(int32_t n) override {
    // The index stops at the last element while next_ keeps counting. The list must hold at least
    // one draw, since an empty one has no last element to repeat.
    const int32_t d = draws_[std::min(next_++, draws_.size() - 1)];
    // A draw past the range becomes the largest one allowed, so a test can pass the int32_t
    // maximum as "the top" without knowing which n the jitter asks for.
    return d < n ? d : n - 1;
  }

 private:
  std::vector<int32_t> draws_;
  size_t next_ = 0;
};

TEST(RetryPolicyTest, PausesDoubleFromOneSecondUpToTwoMinutes) {
  const RetryPolicy& p = SENDING_RETRY_POLICY;
  struct Case {
    int failures;
    std::chrono::nanoseconds pause;
  };
  // Seven failures give 64 s; an eighth doubling would give 128 s and is held at 120 s. The
  // million checks that the growth stops at the cap instead of overflowing, and -1 that a negative
  // count means no pause.
  const Case cases[] = {
      {0, seconds(0)},  {1, seconds(1)},       {2, seconds(2)},  {3, seconds(4)}, {4, seconds(8)},
      {5, seconds(16)}, {6, seconds(32)},      {7, seconds(64)}, {8, minutes(2)}, {9, minutes(2)},
      {64, minutes(2)}, {1000000, minutes(2)}, {-1, seconds(0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.BackoffAfter(c.failures), c.pause) << c.failures << " failures";
  }
  // Another policy, as data.
  const RetryPolicy tripling{std::chrono::milliseconds(100), seconds(2), 3};
  // 100 ms tripled twice is 900 ms; the fourth failure would give 2700 ms and is cut to the
  // policy's 2 s.
  EXPECT_EQ(tripling.BackoffAfter(3), std::chrono::milliseconds(900));
  EXPECT_EQ(tripling.BackoffAfter(4), seconds(2));
}

TEST(RetryPolicyTest, JitterDrawsBetweenHalfAndTheWholePause) {
  constexpr int32_t top = std::numeric_limits<int32_t>::max();
  struct Case {
    std::chrono::nanoseconds pause;
    int32_t draw;
    std::chrono::nanoseconds low;
    std::chrono::nanoseconds high;
  };
  // The draw shortens the pause: 0 leaves it whole, 1 << 19 takes a quarter off 1 s, and the top
  // draw ends just above half. Bounds instead of exact values leave room for that remainder. A
  // pause of 1 ns, zero or less comes back unchanged.
  const Case cases[] = {
      {seconds(1), 0, seconds(1), seconds(1)},
      {seconds(1), top, std::chrono::milliseconds(500), std::chrono::microseconds(500001)},
      {seconds(1), 1 << 19, std::chrono::milliseconds(750), std::chrono::milliseconds(750)},
      {minutes(120), top, minutes(60), minutes(60) + std::chrono::milliseconds(4)},
      {std::chrono::nanoseconds(1), top, std::chrono::nanoseconds(1), std::chrono::nanoseconds(1)},
      {seconds(0), top, seconds(0), seconds(0)},
      {seconds(-1), top, seconds(-1), seconds(-1)},
  };
  for (const Case& c : cases) {
    ScriptedDraws draws({c.draw});
    const auto pause = Jittered(c.pause, draws);
    EXPECT_GE(pause, c.low) << c.pause.count() << " ns, draw " << c.draw;
    EXPECT_LE(pause, c.high) << c.pause.count() << " ns, draw " << c.draw;
  }
  // The process's generator: always within bounds, and spread over them.
  std::set<int64_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto pause = Jittered(minutes(2), *providers::RandomNumberGenerator::Process());
    ASSERT_GE(pause, minutes(1));
    ASSERT_LE(pause, minutes(2));
    // Whole seconds serve as buckets. Pauses from 60 s to 120 s fall into at most 61 of them, so
    // more than 30 shows that the draws do not cluster.
    seen.insert(pause.count() / 1'000'000'000);
  }
  EXPECT_GT(seen.size(), 30u);
}

TEST(RetryPolicyTest, BackoffCountsFailuresInARowUntilAnAnswer) {
  // A draw of 0 leaves each pause whole, so the plain doubling can be compared exactly.
  Backoff backoff(std::make_shared<ScriptedDraws>(std::vector<int32_t>{0}));
  EXPECT_EQ(backoff.Pause(), seconds(0));
  EXPECT_EQ(backoff.Failed(), seconds(1));
  EXPECT_EQ(backoff.Failed(), seconds(2));
  EXPECT_EQ(backoff.Pause(), seconds(2));
  backoff.Reset();
  EXPECT_EQ(backoff.Pause(), seconds(0));
  EXPECT_EQ(backoff.Failed(), seconds(1));
}

// Each pause is drawn once, when the failure is counted: the pause that follows is the one drawn.
TEST(RetryPolicyTest, BackoffKeepsThePauseItDrew) {
  constexpr int32_t top = std::numeric_limits<int32_t>::max();
  // If Pause() drew again, it would use up the 0 and return the whole second instead of the
  // shortened first pause.
  Backoff backoff(std::make_shared<ScriptedDraws>(std::vector<int32_t>{top, 0, top}));
  const auto first = backoff.Failed();
  EXPECT_EQ(backoff.Pause(), first);
  EXPECT_LT(first, seconds(1));
  EXPECT_EQ(backoff.Failed(), seconds(2));
  EXPECT_EQ(backoff.Pause(), seconds(2));
  EXPECT_LT(backoff.Failed(), seconds(4));
}

}  // namespace
}  // namespace orvane::core
