/*
 * Gives the timed workers their platform hooks, the arithmetic that aligns polls to the clock, and
 * a stop flag that also interrupts their sleeps.
 */
#include "watch/worker_environment.h"

#include "platform/platform.h"

namespace vantrel::watch {

WorkerEnvironment::WorkerEnvironment(logging::Clock& clock_, wmi::Querier* querier_,
                                     TaskGroup& tasks_, StopSignal& stop_)
    : clock(clock_),
      querier(querier_),
      tasks(tasks_),
      stop(stop_),
      initializeCom(platform::InitializeCom),
      uninitializeCom(platform::UninitializeCom),
      releaseHeap(platform::ReleaseHeap) {}

std::chrono::nanoseconds TimeToNextTick(const logging::Time& now) {
  const logging::Time::Fields civil = now.Civil();
  const std::chrono::nanoseconds intoMinute =
      std::chrono::seconds(civil.second) + std::chrono::nanoseconds(civil.nanosecond);
  // At second 37.5 the remainder is 7.5, giving 2.5 s; at exactly 40 it is 0, giving the full 10
  // s. The result is never zero, so a worker cannot poll twice on one mark.
  return waitTime - intoMinute % waitTime;
}

void StopSignal::Request() {
  // Setting the flag under the sleepers' mutex keeps the notification from falling between a
  // sleeper's check and its wait.
  std::lock_guard lock(mutex_);
  requested_ = true;
  wake_.notify_all();
}

bool StopSignal::SleepFor(logging::Clock& clock, std::chrono::nanoseconds d) {
  std::unique_lock lock(mutex_);
  return clock.WaitFor(lock, wake_, d, [this] { return requested_.load(); });
}

}  // namespace vantrel::watch
