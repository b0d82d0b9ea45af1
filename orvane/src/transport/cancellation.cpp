/*
 * Keeps callbacks and runs them under one mutex, so a registration racing with Cancel is either
 * run or refused.
 */
#include "transport/cancellation.h"

namespace orvane::transport {

void Cancellation::Cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_.exchange(true)) return;
  for (auto& [id, callback] : callbacks_)
    callback();
  callbacks_.clear();
}

Cancellation::Id Cancellation::Register(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return 0;
  Id id = next_++;
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void Cancellation::Unregister(Id id) {
  std::lock_guard lock(mutex_);
  // An id that Cancel already cleared is simply not found.
  callbacks_.erase(id);
}

}  // namespace orvane::transport
