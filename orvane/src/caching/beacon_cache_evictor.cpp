/*
 * Builds the eviction job on Start and ends it on Stop or destruction. In between, the routine
 * works by itself, on the housekeeper and on the threads that add records, while this class only
 * holds it.
 */
#include "caching/beacon_cache_evictor.h"

#include <utility>
#include <vector>

#include "caching/space_eviction_strategy.h"
#include "caching/time_eviction_strategy.h"

namespace orvane {

BeaconCacheEvictor::BeaconCacheEvictor(std::shared_ptr<logging::Logger> log,
                                       std::shared_ptr<BeaconCache> cache,
                                       BeaconCacheConfiguration configuration,
                                       logging::Clock& clock,
                                       std::shared_ptr<Housekeeper> housekeeper,
                                       std::shared_ptr<logging::Logger> defaultLog)
    : log_(std::move(log)),
      cache_(std::move(cache)),
      config_(configuration),
      clock_(clock),
      housekeeper_(std::move(housekeeper)),
      defaultLog_(std::move(defaultLog)) {}

BeaconCacheEvictor::~BeaconCacheEvictor() {
  Stop();
}

void BeaconCacheEvictor::Start() {
  if (alive_) {
    if (defaultLog_) defaultLog_->Debug("Not starting the evictor because it is already running");
    return;
  }
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies;
  strategies.push_back(std::make_unique<SpaceEvictionStrategy>(log_, cache_, config_));
  strategies.push_back(std::make_unique<TimeEvictionStrategy>(log_, cache_, config_, clock_));
  // Constructing the routine already adds the job and registers its channel with the cache, so the
  // strategies must be complete and in order before this line.
  routine_ = std::make_unique<EvictionRoutine>(log_, cache_, std::move(strategies), housekeeper_);
  alive_ = true;
}

void BeaconCacheEvictor::Stop() {
  // The routine is kept after it stops: its closed channel lets WaitUntilIdle return at once.
  if (routine_) routine_->Stop();
}

}  // namespace orvane
