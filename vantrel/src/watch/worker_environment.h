#pragma once

#include <chrono>
#include <functional>
#include <stop_token>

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

// What a watcher task needs besides its record and the logger. In production the workers run
// forever; `stop` lets tests end them at their next wait.
struct WorkerEnvironment {
  logging::Clock& clock;
  wmi::Querier* querier = nullptr;  // TimedWorker only
  TaskGroup& tasks;                 // where processing tasks run
  std::stop_token stop;

  std::function<Status()> initializeCom;
  std::function<void()> uninitializeCom;
  std::function<void()> releaseHeap;

  // With the platform's COM and heap functions.
  WorkerEnvironment(logging::Clock& clock, wmi::Querier* querier, TaskGroup& tasks,
                    std::stop_token stop = {});
};

// Time from `now` to the next wall-clock instant whose seconds are a multiple of waitTime; a
// full waitTime when `now` is exactly on one.
std::chrono::nanoseconds TimeToNextTick(const logging::Time& now);

// Sleeps `d` on the clock; returns early, with true, once stop is requested.
bool SleepUnlessStopped(logging::Clock& clock, const std::stop_token& stop,
                        std::chrono::nanoseconds d);

}  // namespace vantrel::watch
