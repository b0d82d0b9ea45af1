#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "caching/beacon_cache.h"
#include "caching/beacon_cache_eviction_strategy.h"
#include "caching/record_added_channel.h"
#include "logging/logger.h"

namespace orvane {

// The evictor thread: registers a record-added channel with the cache and runs every strategy,
// in list order, once for each notification. Owns its thread; `Stop` (or destruction) joins it.
class EvictionRoutine {
 public:
  EvictionRoutine(std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
                  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies);
  ~EvictionRoutine();

  EvictionRoutine(const EvictionRoutine&) = delete;
  EvictionRoutine& operator=(const EvictionRoutine&) = delete;

  // Returns once the thread has taken the stop signal and ended. The channel is then closed and
  // unregistered from the cache, so later additions never wait for an evictor. Idempotent.
  void Stop();
  // Returns once the evictor has run its rounds for every record added so far.
  void WaitUntilIdle() { channel_->WaitUntilIdle(); }

 private:
  void run();

  std::shared_ptr<logging::Logger> log_;
  std::shared_ptr<BeaconCache> cache_;
  std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies_;
  std::shared_ptr<RecordAddedChannel> channel_;
  std::thread thread_;
};

}  // namespace orvane
