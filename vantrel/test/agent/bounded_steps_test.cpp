#include "agent/bounded_steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "logging/clock.h"
#include "testing/gate.h"

namespace vantrel::agent {
namespace {

using std::chrono::seconds;
using vantrel::testing::Gate;

TEST(BoundedStepsTest, AStepThatOutlastsItsBoundIsLeftBehindAndTheNextOneRuns) {
  logging::FakeClock clock;
  BoundedSteps steps(clock);
  EXPECT_TRUE(steps.Run(
      "step", [] {}, seconds(2)));

  Gate hung;
  std::atomic<bool> hungReturned{false};
  auto run = std::async(std::launch::async, [&] {
    return steps.Run(
        "step",
        [&] {
          hung.Enter();
          hungReturned = true;
        },
        seconds(2));
  });
  ASSERT_TRUE(hung.AwaitEntered());
  ASSERT_TRUE(clock.AwaitWaiters(1));
  clock.Advance(seconds(2) - std::chrono::milliseconds(1));
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_EQ(run.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_FALSE(run.get());

  // The next step runs while the one left behind still hangs.
  bool next = false;
  EXPECT_TRUE(steps.Run(
      "step", [&] { next = true; }, seconds(2)));
  EXPECT_TRUE(next);
  EXPECT_FALSE(hungReturned);
  hung.Open();
  steps.WaitForLeftBehind();
  EXPECT_TRUE(hungReturned);
  EXPECT_FALSE(steps.Hurried());
}

TEST(BoundedStepsTest, HurryLeavesTheStepUnderWayAtOnceAndNotTheNextOne) {
  logging::FakeClock clock;
  BoundedSteps steps(clock);
  Gate hung;
  auto run = std::async(std::launch::async, [&] {
    return steps.Run(
        "step", [&] { hung.Enter(); }, seconds(2));
  });
  ASSERT_TRUE(hung.AwaitEntered());
  steps.Hurry();
  ASSERT_EQ(run.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_FALSE(run.get());
  EXPECT_TRUE(steps.Hurried());
  EXPECT_TRUE(steps.Run(
      "step", [] {}, seconds(1)));
  hung.Open();
  steps.WaitForLeftBehind();
}

// A step that is cut short by other means (the flush, through the SDK) is not left behind by a
// hurry: it is waited for until it returns or its bound is over.
TEST(BoundedStepsTest, AStepThatWaitsForItsBoundIsNotLeftByAHurry) {
  logging::FakeClock clock;
  BoundedSteps steps(clock);
  Gate flush;
  auto run = std::async(std::launch::async, [&] {
    return steps.Run(
        "step", [&] { flush.Enter(); }, seconds(2), BoundedSteps::OnHurry::WaitForBound);
  });
  ASSERT_TRUE(flush.AwaitEntered());
  steps.Hurry();
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  flush.Open();
  ASSERT_EQ(run.wait_for(seconds(5)), std::future_status::ready);
  EXPECT_TRUE(run.get());
  EXPECT_TRUE(steps.Hurried());
}

}  // namespace
}  // namespace vantrel::agent
