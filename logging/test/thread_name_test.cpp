/*
 * Starts threads through StartThread, has each read its own name back with CurrentThreadName, and
 * compares that with the name requested. It also checks that the starting thread's name is
 * unaffected.
 */
#include "logging/thread_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace logging {
namespace {

// The name as a thread started through StartThread sees it itself.
std::string NameSeenBy(std::string name) {
  std::string seen;
  // The lambda writes to a local by reference, so join() must come before seen is read or goes out
  // of scope.
  std::thread thread = StartThread(std::move(name), [&seen] { seen = CurrentThreadName(); });
  thread.join();
  return seen;
}

TEST(ThreadName, StartedThreadsCarryTheirNameCutToWhatEverySystemShows) {
  // An empty answer for a short name means names cannot be read back here, so the cases below
  // could not hold.
  if (NameSeenBy("probe").empty()) GTEST_SKIP() << "this system keeps no thread names";
  // The limit is 15 characters: the second name fits exactly, the third is cut from 26.
  const struct {
    std::string given;
    std::string shown;
  } cases[] = {
      {"orvane-send", "orvane-send"},
      {"exactly-15-char", "exactly-15-char"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NameSeenBy(c.given), c.shown) << c.given;
}

TEST(ThreadName, NamingOneThreadLeavesTheStarterAsItWas) {
  const std::string before = CurrentThreadName();
  NameSeenBy("other");
  EXPECT_EQ(CurrentThreadName(), before);
}

}  // namespace
}  // namespace logging
