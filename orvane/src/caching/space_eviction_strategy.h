#pragma once

#include <memory>

#include "caching/beacon_cache.h"
#include "caching/beacon_cache_eviction_strategy.h"
#include "configuration/beacon_cache_configuration.h"
#include "logging/logger.h"

namespace orvane {

// While the cache is above its upper bound, each run removes the oldest record of every beacon.
class SpaceEvictionStrategy final : public BeaconCacheEvictionStrategy {
 public:
  SpaceEvictionStrategy(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
                        BeaconCacheConfiguration configuration);
  void execute() override;
  bool WouldIdle() override;

 private:
  std::shared_ptr<logging::Logger> log_;
  std::shared_ptr<BeaconCache> cache_;
  BeaconCacheConfiguration configuration_;
};

}  // namespace orvane
