#include "logging/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace logging {
namespace {

using namespace std::chrono_literals;

// A wait of the longest duration is a wait for ever, not one whose deadline wrapped into the
// past: it lasts until it is stopped.
TEST(SystemClockTest, TheLongestWaitLastsUntilItIsStopped) {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    Clock::System().WaitFor(lock, cv, std::chrono::nanoseconds::max(), [&] { return stop; });
    returned = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace logging
