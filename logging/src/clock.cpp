#include "logging/clock.h"

#include <algorithm>
#include <thread>

namespace logging {
namespace {

// The longest single wait of the real clock. Longer ones mean "for ever" in practice; cut to this
// they keep the deadline (now plus the wait) inside the monotonic clock's range, where a wait of
// nanoseconds::max() would wrap to a deadline in the past and return at once.
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::hours(24 * 365 * 10);

class SystemClock final : public Clock {
 public:
  Time Now() override {
    return Time::Local(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  }

  void SleepFor(std::chrono::nanoseconds d) override {
    if (d > std::chrono::nanoseconds::zero())
      std::this_thread::sleep_for(std::min(d, kLongestWait));
  }

  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::chrono::nanoseconds d, const std::function<bool()>& stop) override {
    // Waits on the monotonic clock, so that a wall-clock jump neither cuts a pause short nor
    // stretches it.
    return cv.wait_for(lock, std::min(d, kLongestWait), stop);
  }
};

}  // namespace

Clock& Clock::System() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(Time start) : now_(start) {}

FakeClock::FakeClock() : FakeClock(Time::Utc(Time::Instant(std::chrono::seconds(1591012800)))) {}

Time FakeClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeClock::SleepFor(std::chrono::nanoseconds d) {
  std::unique_lock lock(mutex_);
  requested_.push_back(d);
  const Time deadline = now_ + d;
  if (auto_advance_) {
    if (deadline > now_) now_ = deadline;
    lock.unlock();
    WakeAll();
    return;
  }
  ++waiters_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --waiters_;
}

bool FakeClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::chrono::nanoseconds d, const std::function<bool()>& stop) {
  if (stop()) return true;
  Time deadline;
  bool advanced = false;
  {
    std::lock_guard own(mutex_);
    requested_.push_back(d);
    deadline = now_ + d;
    if (auto_advance_) {
      if (deadline > now_) now_ = deadline;
      advanced = true;
    }
  }
  if (advanced) {
    lock.unlock();  // WakeAll takes waiters' mutexes, which may include ours
    WakeAll();
    lock.lock();
    return stop();
  }
  // The waiter list has its own lock, taken only while the caller's lock is released: WakeAll
  // holds it while it locks each waiter's mutex and notifies, so that a waiter cannot go away
  // (and take its condition variable with it) between the two.
  lock.unlock();
  {
    std::lock_guard registry(waiters_mutex_);
    external_.push_back({lock.mutex(), &cv});
  }
  {
    std::lock_guard own(mutex_);
    ++waiters_;
    changed_.notify_all();
  }
  lock.lock();
  // Checked after registering, so a change made before then is seen here, and one made after is
  // notified under our mutex.
  while (!stop() && Now() < deadline)
    cv.wait(lock);
  lock.unlock();
  {
    std::lock_guard registry(waiters_mutex_);
    auto it = std::find_if(external_.begin(), external_.end(),
                           [&](const Waiter& w) { return w.cv == &cv && w.mutex == lock.mutex(); });
    if (it != external_.end()) external_.erase(it);
  }
  {
    std::lock_guard own(mutex_);
    --waiters_;
  }
  lock.lock();
  return stop();
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mutex_);
    now_ = now_ + d;
  }
  WakeAll();
}

void FakeClock::Set(Time t) {
  {
    std::lock_guard lock(mutex_);
    now_ = t;
  }
  WakeAll();
}

void FakeClock::WakeAll() {
  {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  std::lock_guard registry(waiters_mutex_);
  for (const Waiter& w : external_) {
    // Under the waiter's own mutex: ordered after its deadline check, and before it can leave.
    std::lock_guard wait_lock(*w.mutex);
    w.cv->notify_all();
  }
}

int FakeClock::Waiters() {
  std::lock_guard lock(mutex_);
  return waiters_;
}

bool FakeClock::AwaitWaiters(int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiters_ >= n; });
}

std::vector<std::chrono::nanoseconds> FakeClock::Requested() {
  std::lock_guard lock(mutex_);
  return requested_;
}

void FakeClock::SetAutoAdvance(bool on) {
  {
    std::lock_guard lock(mutex_);
    auto_advance_ = on;
  }
  WakeAll();
}

}  // namespace logging
