#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/stop_signals.h"

namespace vantrel::platform {
namespace {

// The console's Ctrl-C and Ctrl-Break reach the callback instead of ending the process.
TEST(StopSignalsWindowsTest, ConsoleEventsReachTheCallback) {
  // A process started without one gets a console of its own; one that has a console keeps it.
  AllocConsole();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> reasons;
  OnStopSignal([&](const char* reason) {
    std::lock_guard lock(mutex);
    reasons.emplace_back(reason);
    arrived.notify_all();
  });
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    GTEST_SKIP() << "no console to send events through: " << GetLastError();
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(5), [&] { return reasons.size() == 1; }));
  }
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) << GetLastError();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      arrived.wait_for(lock, std::chrono::seconds(5), [&] { return reasons.size() == 2; }));
  EXPECT_EQ(reasons, (std::vector<std::string>{"Ctrl-C", "Ctrl-Break"}));
}

}  // namespace
}  // namespace vantrel::platform
