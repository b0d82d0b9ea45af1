#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/clock.h"

namespace vantrel::agent {

// Runs steps one after another, each on a thread of its own and for at most its bound of the
// clock. A step that outlasts its bound is left behind: its thread goes on until the step
// returns, while the caller goes on to the next step. The orderly stop is made of such steps, so
// that no single one (a WMI query that never returns, a flush to a silent endpoint) can hold up
// the end of the process.
class BoundedSteps {
 public:
  explicit BoundedSteps(logging::Clock& clock);
  // Waits for the steps left behind.
  ~BoundedSteps();

  BoundedSteps(const BoundedSteps&) = delete;
  BoundedSteps& operator=(const BoundedSteps&) = delete;

  // What Hurry does to the step under way.
  enum class OnHurry {
    LeaveBehind,   // the step is left behind at once
    WaitForBound,  // the step keeps its bound (it is cut short by other means)
  };

  // Runs `step` on a thread named `name` and waits until it returns, for at most `bound`, or
  // until Hurry is called (as `onHurry` says). Returns whether the step returned in time; if not,
  // it is left behind.
  bool Run(std::string name, std::function<void()> step, std::chrono::nanoseconds bound,
           OnHurry onHurry = OnHurry::LeaveBehind);

  // Leaves the step under way behind at once, unless it waits for its bound. Steps run later
  // get their bound as usual. Safe from any thread.
  void Hurry();
  bool Hurried();

  // Waits for the steps left behind to return. A process that ends does not wait for them; an
  // object that is destroyed (in tests) must.
  void WaitForLeftBehind();

 private:
  logging::Clock& clock_;
  std::mutex mutex_;  // guards the fields below and each step's `done`
  std::condition_variable changed_;
  uint64_t hurries_ = 0;
  std::vector<std::thread> leftBehind_;
};

}  // namespace vantrel::agent
