#pragma once

#include <chrono>
#include <memory>

#include "caching/beacon_cache.h"
#include "caching/eviction_routine.h"
#include "configuration/beacon_cache_configuration.h"
#include "housekeeping/housekeeper.h"
#include "logging/clock.h"
#include "logging/logger.h"

namespace orvane {

// Kept for reference; stopping the evictor waits for its thread without a time limit.
inline constexpr std::chrono::nanoseconds EVICTION_THREAD_JOIN_TIMEOUT = std::chrono::seconds(2);

// Keeps the beacon cache within its configured age and size limits as a job of the SDK's
// housekeeper, woken by the cache for the records that enter it: size strategy first, then age.
class BeaconCacheEvictor {
 public:
  // `defaultLog` is the process's standard-error logger (may be null).
  BeaconCacheEvictor(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
                     BeaconCacheConfiguration configuration, logging::Clock& clock,
                     std::shared_ptr<Housekeeper> housekeeper,
                     std::shared_ptr<logging::Logger> defaultLog = nullptr);
  ~BeaconCacheEvictor();

  BeaconCacheEvictor(const BeaconCacheEvictor&) = delete;
  BeaconCacheEvictor& operator=(const BeaconCacheEvictor&) = delete;

  // Starts the job once; a second call (also after Stop) only logs.
  void Start();
  // Returns once the job has finished the notification in progress and ended. The cache then no
  // longer notifies it. Does nothing before Start and when already stopped.
  void Stop();
  bool IsAlive() const { return alive_; }
  // Returns once the evictor has run its rounds for every record added so far; at once when it
  // does not run (tests and benchmarks).
  void WaitUntilIdle() {
    if (routine_) routine_->WaitUntilIdle();
  }

 private:
  std::shared_ptr<logging::Logger> log_;
  std::unique_ptr<EvictionRoutine> routine_;
  bool alive_ = false;
  std::shared_ptr<BeaconCache> cache_;
  BeaconCacheConfiguration config_;
  logging::Clock& clock_;
  std::shared_ptr<Housekeeper> housekeeper_;
  std::shared_ptr<logging::Logger> defaultLog_;
};

}  // namespace orvane
