#pragma once

#include <memory>

#include "caching/beacon_cache.h"
#include "caching/beacon_cache_eviction_strategy.h"
#include "configuration/beacon_cache_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/time.h"

namespace orvane {

// Evicts records by age after a quiet spell: when more than MaxRecordAge passed since the last
// run, records at or before (last run - MaxRecordAge) go. Every run records its time.
class TimeEvictionStrategy final : public BeaconCacheEvictionStrategy {
 public:
  TimeEvictionStrategy(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
                       BeaconCacheConfiguration configuration, logging::Clock& clock);
  void execute() override;
  bool WouldIdle() override;
  void Idle() override;

 private:
  std::shared_ptr<logging::Logger> log_;
  std::shared_ptr<BeaconCache> cache_;
  BeaconCacheConfiguration configuration_;
  logging::Clock& clock_;
  logging::Time lastRunTimestamp_;  // zero until the first run
};

}  // namespace orvane
