/*
 * Provides the process-wide random generator, one lazily created engine whose draws are serialized
 * by a mutex.
 */
#include "providers/random_number_generator.h"

#include <mutex>
#include <random>

namespace orvane::providers {

namespace {

class ProcessGenerator final : public RandomNumberGenerator {
 public:
  ProcessGenerator() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    engine_.seed(seed);
  }

  int64_t NextInt63() override {
    std::lock_guard lock(mutex_);
    // Dropping the lowest of 64 random bits leaves at most 2^63 - 1, so the cast cannot turn
    // negative.
    return static_cast<int64_t>(engine_() >> 1);
  }

  int32_t NextIntn(int32_t n) override {
    // Both bounds are inclusive, hence n - 1: n = 3 draws 0, 1 or 2.
    std::uniform_int_distribution<int32_t> distribution(0, n - 1);
    std::lock_guard lock(mutex_);
    return distribution(engine_);
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace

std::shared_ptr<RandomNumberGenerator> RandomNumberGenerator::Process() {
  static const std::shared_ptr<RandomNumberGenerator> generator =
      std::make_shared<ProcessGenerator>();
  return generator;
}

}  // namespace orvane::providers
