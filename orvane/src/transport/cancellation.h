#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace orvane::transport {

// A one-way switch that stops requests in flight: whoever owns a task's shutdown trips it, and
// a transport that is carrying a request of that task learns of it at once (curl wakes its wait,
// WinHTTP closes the request handle) instead of waiting for the request's time bound.
class Cancellation {
 public:
  using Id = uint64_t;

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Trips the switch and runs the registered callbacks once. Later calls do nothing.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(); }

  // Keeps `callback` for Cancel. Returns 0 and keeps nothing when the switch is tripped already.
  // Callbacks must be short and must not call back into this object.
  Id Register(std::function<void()> callback);
  // When this returns, the callback is not running and will not run.
  void Unregister(Id id);

 private:
  std::mutex mutex_;  // held while callbacks run, so Unregister waits for them
  std::atomic<bool> cancelled_{false};
  Id next_ = 1;
  std::map<Id, std::function<void()>> callbacks_;
};

// Registers a callback for the life of a scope.
class CancellationScope {
 public:
  CancellationScope(const std::shared_ptr<Cancellation>& cancellation,
                    std::function<void()> callback)
      : cancellation_(cancellation) {
    if (cancellation_) id_ = cancellation_->Register(std::move(callback));
  }
  ~CancellationScope() {
    if (cancellation_ && id_ != 0) cancellation_->Unregister(id_);
  }
  CancellationScope(const CancellationScope&) = delete;
  CancellationScope& operator=(const CancellationScope&) = delete;

 private:
  std::shared_ptr<Cancellation> cancellation_;
  Cancellation::Id id_ = 0;
};

}  // namespace orvane::transport
