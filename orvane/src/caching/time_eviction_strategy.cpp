/*
 * Evicts by age relative to the previous run, not the present. `lastRunTimestamp_` has no lock of
 * its own: the channel calls idle rounds under its mutex and not while the evictor is busy.
 */
#include "caching/time_eviction_strategy.h"

#include <utility>

namespace orvane {

TimeEvictionStrategy::TimeEvictionStrategy(std::shared_ptr<logging::Logger> log,
                                           std::shared_ptr<BeaconCache> cache,
                                           BeaconCacheConfiguration configuration,
                                           logging::Clock& clock)
    : log_(std::move(log)),
      cache_(std::move(cache)),
      configuration_(configuration),
      clock_(clock) {}

bool TimeEvictionStrategy::WouldIdle() {
  return lastRunTimestamp_.IsZero() ||
         clock_.Now() - lastRunTimestamp_ <= configuration_.MaxRecordAge;
}

void TimeEvictionStrategy::Idle() {
  lastRunTimestamp_ = clock_.Now();
}

void TimeEvictionStrategy::execute() {
  // The first run only notes its time.
  if (!WouldIdle()) {
    // Last run at 10000 s, limit 6300 s: a run at 16300 s idles, one at 16301 s evicts up to 3700
    // s.
    const logging::Time cutoff = lastRunTimestamp_ - configuration_.MaxRecordAge;
    int64_t removed = 0;
    for (const auto& key : cache_->GetEvictableBeaconKeys())
      removed += cache_->evictRecordsByAge(key, cutoff);
    if (log_) log_->Debug("TimeEvictionStrategy removed records", {{"numRecordsRemoved", removed}});
  }
  // Comes last because it overwrites the time the cutoff is derived from.
  Idle();
}

}  // namespace orvane
