#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/expected.h"
#include "logging/clock.h"
#include "logging/time.h"
#include "watch/task_group.h"
#include "wmi/querier.h"

namespace vantrel::watch {

// Poll period; polls are aligned to wall-clock multiples of it.
inline constexpr std::chrono::seconds waitTime{10};
// Sleeps after the 1st, 2nd, ... consecutive failed poll; the last one repeats.
inline constexpr std::chrono::seconds backoffTimes[] = {
    std::chrono::seconds(5), std::chrono::seconds(15), std::chrono::seconds(60),
    std::chrono::seconds(300), std::chrono::seconds(1800)};

// A request to stop, seen by every worker at its next wait. Workers sleep on this object's own
// condition variable, which a request notifies, rather than through std::stop_callback: with
// MinGW's libstdc++, which has no futex to wait on, a stop callback's destructor can miss the
// wake-up of a callback running on the stopping thread and wait for ever.
class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Wakes every sleeper; later requests change nothing.
  void Request();
  bool Requested() const { return requested_.load(); }

  // Sleeps `d` on the clock; returns early, with true, once a stop is requested.
  bool SleepFor(logging::Clock& clock, std::chrono::nanoseconds d);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> requested_{false};
};

// What a watcher task needs besides its record and the logger. The workers run until `stop` is
// requested, and end at their next wait.
struct WorkerEnvironment {
  logging::Clock& clock;
  wmi::Querier* querier = nullptr;  // TimedWorker only
  TaskGroup& tasks;                 // where processing tasks run
  StopSignal& stop;

  std::function<Status()> initializeCom;
  std::function<void()> uninitializeCom;
  std::function<void()> releaseHeap;

  // With the platform's COM and heap functions.
  WorkerEnvironment(logging::Clock& clock, wmi::Querier* querier, TaskGroup& tasks,
                    StopSignal& stop);
};

// Time from `now` to the next wall-clock instant whose seconds are a multiple of waitTime; a
// full waitTime when `now` is exactly on one.
std::chrono::nanoseconds TimeToNextTick(const logging::Time& now);

}  // namespace vantrel::watch
