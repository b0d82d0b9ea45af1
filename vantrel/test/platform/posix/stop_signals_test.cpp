#include "platform/stop_signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel::platform {
namespace {

// The process itself is the subject: SIGTERM, SIGINT and SIGHUP reach the callback, in order,
// instead of ending the test program, and SIGPIPE ends nothing.
TEST(StopSignalsTest, StopSignalsReachTheCallbackAndABrokenPipeEndsNothing) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> reasons;
  OnStopSignal([&](const char* reason) {
    std::lock_guard lock(mutex);
    reasons.emplace_back(reason);
    arrived.notify_all();
  });
  const struct {
    int signal;
    const char* reason;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(::kill(::getpid(), c.signal), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return !reasons.empty() && reasons.back() == c.reason; }));
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"SIGTERM", "SIGINT", "SIGHUP"}));

  // Demo mode's standard output after its reader went away: the write fails, the process lives.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  ASSERT_EQ(::kill(::getpid(), SIGPIPE), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(reasons.size(), 3u) << "SIGPIPE is no stop request";
}

// Started under nohup, the agent finds SIGHUP ignored: it stays ignored, so that closing the
// terminal does not stop the agent, while the other stop requests still arrive.
TEST(StopSignalsDeathTest, AnInheritedIgnoreOfSighupStaysInForce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        OnStopSignal([](const char* reason) {
          std::fprintf(stderr, "stop request: %s\n", reason);
          if (std::string_view(reason) == "SIGTERM") std::_Exit(0);
        });
        ::kill(::getpid(), SIGHUP);
        // The stop requests arrive in order: a SIGHUP that got through would come first.
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(::testing::HasSubstr("stop request: SIGTERM"),
                       ::testing::Not(::testing::HasSubstr("SIGHUP"))));
}

}  // namespace
}  // namespace vantrel::platform
