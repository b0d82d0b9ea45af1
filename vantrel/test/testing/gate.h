#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel::testing {

// Holds whoever enters (a query, a handler, a start-up step) until the test opens it.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Waits in real time, a few seconds at most, until `n` have entered.
  bool AwaitEntered(int n = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= n; });
  }
  int Entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

}  // namespace vantrel::testing
