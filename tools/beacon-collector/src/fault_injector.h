#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel::collector {

// Scripted misbehaviour of the collector for tests: the next N answers with an error code (and
// optionally a "Retry-After" header), and a delay before every answer. Shared by the request
// threads, so every operation takes the lock.
class FaultInjector {
 public:
  struct Failure {
    int code = 503;
    std::string retry_after;  // empty: no header
  };

  void FailNext(int count, Failure failure);
  // The failure to answer the current request with, counting it down; none when no more are due.
  std::optional<Failure> TakeFailure();

  void SetDelay(std::chrono::milliseconds delay);
  std::chrono::milliseconds Delay() const;

  // No more failures, no delay.
  void Reset();

  nlohmann::ordered_json State() const;

 private:
  mutable std::mutex mutex_;
  int remaining_ = 0;
  Failure failure_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace vantrel::collector
