#include "caching/space_eviction_strategy.h"

#include <utility>

namespace orvane {

SpaceEvictionStrategy::SpaceEvictionStrategy(std::shared_ptr<logging::Logger> log,
                                             std::shared_ptr<BeaconCache> cache,
                                             BeaconCacheConfiguration configuration)
    : log_(std::move(log)), cache_(std::move(cache)), configuration_(configuration) {}

bool SpaceEvictionStrategy::WouldIdle() {
  return cache_->getNumBytesInCache() <= configuration_.CacheSizeUpperBound;
}

void SpaceEvictionStrategy::execute() {
  if (WouldIdle()) return;
  // One record per beacon and round, so that no single session loses all its data at once; the
  // next notification takes the next round while the cache stays above the bound.
  int64_t removed = 0;
  for (const auto& key : cache_->GetEvictableBeaconKeys())
    removed += cache_->evictRecordsByNumber(key, 1);
  if (log_) log_->Debug("SpaceEvictionStrategy removed records", {{"numRecordsRemoved", removed}});
}

}  // namespace orvane
