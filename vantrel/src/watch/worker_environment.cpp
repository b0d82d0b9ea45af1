#include "watch/worker_environment.h"

#include <condition_variable>
#include <mutex>

#include "platform/platform.h"

namespace vantrel::watch {

WorkerEnvironment::WorkerEnvironment(logging::Clock& clock_, wmi::Querier* querier_,
                                     TaskGroup& tasks_, std::stop_token stop_)
    : clock(clock_),
      querier(querier_),
      tasks(tasks_),
      stop(std::move(stop_)),
      initializeCom(platform::InitializeCom),
      uninitializeCom(platform::UninitializeCom),
      releaseHeap(platform::ReleaseHeap) {}

std::chrono::nanoseconds TimeToNextTick(const logging::Time& now) {
  const logging::Time::Fields civil = now.Civil();
  const std::chrono::nanoseconds intoMinute =
      std::chrono::seconds(civil.second) + std::chrono::nanoseconds(civil.nanosecond);
  return waitTime - intoMinute % waitTime;
}

bool SleepUnlessStopped(logging::Clock& clock, const std::stop_token& stop,
                        std::chrono::nanoseconds d) {
  // The clock lets go of a waiter before its wait returns, and a stop callback's destructor
  // waits for a callback that is running, so both objects may live on this call's stack.
  std::mutex mutex;
  std::condition_variable cv;
  // Registered before the lock is taken: a callback that runs at once takes the lock itself.
  std::stop_callback wake(stop, [&] {
    std::lock_guard lock(mutex);
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  return clock.WaitFor(lock, cv, d, [&] { return stop.stop_requested(); });
}

}  // namespace vantrel::watch
