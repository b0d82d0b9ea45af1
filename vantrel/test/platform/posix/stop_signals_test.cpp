#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel::platform {
namespace {

// The process itself is the subject: SIGTERM and SIGINT reach the callback, in order, instead
// of ending the test program.
TEST(StopSignalsTest, TermAndIntReachTheCallbackInsteadOfEndingTheProcess) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> reasons;
  OnStopSignal([&](const char* reason) {
    std::lock_guard lock(mutex);
    reasons.emplace_back(reason);
    arrived.notify_all();
  });
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(5), [&] { return reasons.size() == 1; }));
  }
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return reasons.size() == 2; }));
  EXPECT_EQ(reasons, (std::vector<std::string>{"SIGTERM", "SIGINT"}));
}

}  // namespace
}  // namespace vantrel::platform
