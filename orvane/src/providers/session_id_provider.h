#pragma once

#include <cstdint>
#include <mutex>

#include "providers/random_number_generator.h"

namespace orvane::providers {

// Hands out session numbers: the initial offset plus 1, plus 2, ... wrapping like a signed
// 32-bit integer (2147483647 is followed by -2147483648).
class SessionIDProvider {
 public:
  explicit SessionIDProvider(int32_t initialOffset) : initialOffset_(initialOffset) {}
  // A provider whose offset is a non-negative 31-bit draw of `random`.
  static SessionIDProvider FromRandom(RandomNumberGenerator& random) {
    return SessionIDProvider(random.NextInt31());
  }

  SessionIDProvider(const SessionIDProvider& other) : initialOffset_(other.current()) {}
  SessionIDProvider& operator=(const SessionIDProvider&) = delete;

  int32_t GetNextSessionID() {
    std::lock_guard lock(mutex_);
    // Unsigned arithmetic wraps without undefined behaviour.
    initialOffset_ = static_cast<int32_t>(static_cast<uint32_t>(initialOffset_) + 1u);
    return initialOffset_;
  }

 private:
  int32_t current() const {
    std::lock_guard lock(mutex_);
    return initialOffset_;
  }

  mutable std::mutex mutex_;
  int32_t initialOffset_;
};

}  // namespace orvane::providers
