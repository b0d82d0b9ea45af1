#pragma once

#include <memory>
#include <vector>

#include "caching/beacon_cache.h"
#include "caching/beacon_cache_eviction_strategy.h"
#include "caching/record_added_channel.h"
#include "housekeeping/housekeeper.h"
#include "logging/logger.h"

namespace orvane {

// The evictor: a job of the SDK's housekeeper that registers a record-added channel with the
// cache and runs every strategy, in list order, once for each notification. `Stop` (or
// destruction) ends it.
class EvictionRoutine {
 public:
  EvictionRoutine(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
                  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies,
                  std::shared_ptr<Housekeeper> housekeeper);
  ~EvictionRoutine();

  EvictionRoutine(const EvictionRoutine&) = delete;
  EvictionRoutine& operator=(const EvictionRoutine&) = delete;

  // Returns once the rounds in progress have finished; no round runs after it. The channel is
  // then closed and unregistered from the cache, so later additions never wait for an evictor.
  // Idempotent.
  void Stop();
  // Returns once the evictor has run its rounds for every record added so far.
  void WaitUntilIdle() { channel_->WaitUntilIdle(); }

 private:
  // The job: a round of every strategy per record added since it last ran.
  void runRounds();
  // A record's round when it would do nothing, run by the adding thread (see RecordAddedChannel);
  // false, having done nothing, when it would.
  bool idleRound();

  std::shared_ptr<logging::Logger> log_;
  std::shared_ptr<BeaconCache> cache_;
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies_;
  const std::shared_ptr<Housekeeper> housekeeper_;
  const Housekeeper::JobId job_;
  const std::shared_ptr<RecordAddedChannel> channel_;
  bool stopped_ = false;
};

}  // namespace orvane
