#pragma once

#include <cstdint>
#include <memory>

namespace orvane::providers {

// The source of the random draws of the SDK (traffic control values, session number offsets).
// Tests replace it to get fixed values.
class RandomNumberGenerator {
 public:
  virtual ~RandomNumberGenerator() = default;

  // A uniform integer in [0, 2^63).
  virtual int64_t NextInt63() = 0;
  // A uniform integer in [0, n); n > 0.
  virtual int32_t NextIntn(int32_t n) = 0;

  // A non-negative 31-bit value: the top 31 bits of a 63-bit draw.
  int32_t NextInt31() { return static_cast<int32_t>(NextInt63() >> 32); }

  // The process-wide generator, safe for use from any thread. Seeded once per process from
  // std::random_device, so that session numbers differ between runs.
  static std::shared_ptr<RandomNumberGenerator> Process();
};

}  // namespace orvane::providers
