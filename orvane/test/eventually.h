#pragma once

#include <chrono>
#include <thread>

namespace orvane::testing {

// Polls in real time, in short steps, until `done` holds or `patience` has passed; whether it
// holds. For what other threads do: a test that passes waits no longer than they take.
template <class F>
bool Eventually(F done, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace orvane::testing
