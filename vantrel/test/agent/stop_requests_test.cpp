/*
 * Checks that of several stop requests the first alone returns true and sets the reason Wait
 * gives, while later ones return false and may reach a repeat handler.
 */
#include "agent/stop_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::agent {
namespace {

TEST(StopRequestsTest, TheFirstRequestWakesTheWaiterWithItsReason) {
  StopRequests stops;
  auto waiter = std::async(std::launch::async, [&] { return stops.Wait(); });
  // Launched with std::launch::async, the waiter runs on its own thread, so a timeout here means
  // Wait is still blocking.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_FALSE(stops.Requested());
  EXPECT_TRUE(stops.Request("SIGTERM"));
  EXPECT_EQ(waiter.get(), "SIGTERM");
  EXPECT_TRUE(stops.Requested());
  // A request made before anyone waits is not lost.
  EXPECT_EQ(stops.Wait(), "SIGTERM");
}

TEST(StopRequestsTest, ARepeatGoesToTheRepeatHandlerUnlessItComesFromTheServiceManager) {
  StopRequests stops;
  std::vector<std::string> repeats;
  stops.SetRepeatHandler([&](const std::string& reason) { repeats.push_back(reason); });
  // Passing false marks a request as the service manager's, so the second such call skips the
  // handler; Ctrl-C leaves the argument out and reaches it.
  EXPECT_TRUE(stops.Request("service stop", false));
  EXPECT_FALSE(stops.Request("pre-shutdown", false));
  EXPECT_TRUE(repeats.empty()) << "the service manager's repeats never hurry the stop";
  EXPECT_FALSE(stops.Request("Ctrl-C"));
  EXPECT_EQ(repeats, std::vector<std::string>{"Ctrl-C"});
  // The reason stays the first one's.
  EXPECT_EQ(stops.Wait(), "service stop");
}

TEST(StopRequestsTest, OfManyRequestsAtOnceExactlyOneIsTheFirst) {
  StopRequests stops;
  std::atomic<int> repeats{0};
  stops.SetRepeatHandler([&](const std::string&) { ++repeats; });
  std::atomic<int> firsts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (stops.Request("SIGINT")) ++firsts;
    });
  }
  for (auto& t : threads)
    t.join();
  // Read only after every join, when no thread can still count: 8 requests less 1 first leave 7
  // repeats.
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(repeats, 7);
}

}  // namespace
}  // namespace vantrel::agent
