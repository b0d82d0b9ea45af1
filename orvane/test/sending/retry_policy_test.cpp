// The sender's retry policy as data: which answers are retried, and the pauses between tries.

#include "sending/retry_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sending/http_client.h"

namespace orvane::core {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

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

TEST(RetryPolicyTest, PausesDoubleFromOneSecondUpToTwoMinutes) {
  const RetryPolicy& p = SENDING_RETRY_POLICY;
  struct Case {
    int failures;
    std::chrono::nanoseconds pause;
  };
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
  EXPECT_EQ(tripling.BackoffAfter(3), std::chrono::milliseconds(900));
  EXPECT_EQ(tripling.BackoffAfter(4), seconds(2));
}

TEST(RetryPolicyTest, BackoffCountsFailuresInARowUntilAnAnswer) {
  Backoff backoff;
  EXPECT_EQ(backoff.Pause(), seconds(0));
  EXPECT_EQ(backoff.Failed(), seconds(1));
  EXPECT_EQ(backoff.Failed(), seconds(2));
  EXPECT_EQ(backoff.Pause(), seconds(2));
  backoff.Reset();
  EXPECT_EQ(backoff.Pause(), seconds(0));
  EXPECT_EQ(backoff.Failed(), seconds(1));
}

}  // namespace
}  // namespace orvane::core
