#include "caching/eviction_routine.h"

#include <utility>

namespace orvane {

EvictionRoutine::EvictionRoutine(
    std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
    std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies,
    std::shared_ptr<Housekeeper> housekeeper)
    : log_(std::move(log)),
      cache_(std::move(cache)),
      strategies_(std::move(strategies)),
      housekeeper_(std::move(housekeeper)),
      job_(housekeeper_->Add([this] {
        runRounds();
        return Housekeeper::NOT_DUE;
      })),
      channel_(std::make_shared<RecordAddedChannel>(
          [housekeeper = housekeeper_, job = job_] { housekeeper->Wake(job); },
          [this] { return idleRound(); })) {
  if (log_) log_->Debug("EvictionRoutine.run()");
  cache_->AddObservable(channel_);
}

EvictionRoutine::~EvictionRoutine() {
  Stop();
}

void EvictionRoutine::Stop() {
  if (stopped_) return;
  stopped_ = true;
  channel_->Close();
  housekeeper_->Remove(job_);
  cache_->RemoveObservable(channel_);
  if (log_) log_->Debug("EvictionRoutine.stop()");
}

bool EvictionRoutine::idleRound() {
  for (const auto& strategy : strategies_) {
    if (!strategy->WouldIdle()) return false;
  }
  for (const auto& strategy : strategies_)
    strategy->Idle();
  return true;
}

void EvictionRoutine::runRounds() {
  const uint64_t count = channel_->Take();
  if (count == 0) return;
  // One round per record, as if each had been handed over on its own: under the size bound a
  // round costs next to nothing, above it each round takes one record of every beacon.
  for (uint64_t i = 0; i < count; ++i) {
    for (auto& strategy : strategies_)
      strategy->execute();
  }
  channel_->Done();
}

}  // namespace orvane
