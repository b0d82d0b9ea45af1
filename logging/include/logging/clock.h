#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "logging/time.h"

namespace logging {

// Every wait of the process goes through a Clock, so that tests run back-off series, wall-clock
// alignment and hour-long pauses in virtual time.
class Clock {
 public:
  virtual ~Clock() = default;

  // The current wall-clock time, in the local zone.
  virtual Time Now() = 0;

  // Blocks the calling thread for `d` of this clock's time.
  virtual void SleepFor(std::chrono::nanoseconds d) = 0;

  // Waits on `cv` (with `lock` held on entry and on return) until `stop()` is true or `d` of this
  // clock's time has passed. Returns `stop()`. Whoever makes `stop()` true notifies `cv`.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::chrono::nanoseconds d, const std::function<bool()>& stop) = 0;

  // The process's real clock.
  static Clock& System();
};

// A clock whose time moves only when a test says so. Sleepers and waiters wake when `Advance`
// or `Set` carries the time past their deadline.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Time start);
  FakeClock();  // 2020-06-01 12:00:00 UTC

  Time Now() override;
  void SleepFor(std::chrono::nanoseconds d) override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::chrono::nanoseconds d, const std::function<bool()>& stop) override;

  void Advance(std::chrono::nanoseconds d);
  void Set(Time t);

  // Number of threads blocked in SleepFor or WaitFor right now.
  int Waiters();
  // Blocks (in real time, at most `timeout`) until at least `n` threads wait on this clock.
  bool AwaitWaiters(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The durations passed to SleepFor and WaitFor, in call order.
  std::vector<std::chrono::nanoseconds> Requested();

  // When on, every SleepFor and WaitFor that would block moves the time to its own deadline
  // instead, so code under test runs through its waits at once.
  void SetAutoAdvance(bool on);

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
  };
  void WakeAll();

  std::mutex mutex_;
  std::condition_variable changed_;
  Time now_;
  bool auto_advance_ = false;
  int waiters_ = 0;
  std::mutex waiters_mutex_;  // guards external_; never taken with a waiter's mutex held
  std::vector<Waiter> external_;
  std::vector<std::chrono::nanoseconds> requested_;
};

}  // namespace logging
