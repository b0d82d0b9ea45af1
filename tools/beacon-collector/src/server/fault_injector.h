#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "logging/time.h"

namespace vantrel::collector {

// Scripted misbehaviour of the collector for tests: the next N answers, or every answer until a
// time, with an error code (and optionally a "Retry-After" header), and a delay before every
// answer. Shared by the request threads, so every operation takes the lock.
class FaultInjector {
 public:
  struct Failure {
    int code = 503;
    std::string retry_after;  // empty: no header
  };

  void FailNext(int count, Failure failure);
  // Every request before `until` fails (a window of time, such as a backend restarting).
  void FailUntil(logging::Time until, Failure failure);
  // The failure to answer the current request (made at `now`) with, counting it down; none when
  // no more are due.
  std::optional<Failure> TakeFailure(logging::Time now);

  void SetDelay(std::chrono::milliseconds delay);
  std::chrono::milliseconds Delay() const;

  // No more failures, no delay.
  void Reset();

  nlohmann::ordered_json State() const;

 private:
  mutable std::mutex mutex_;
  int remaining_ = 0;
  logging::Time failUntil_;
  Failure failure_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace vantrel::collector
