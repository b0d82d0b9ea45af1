#include "caching/eviction_routine.h"

#include <utility>

namespace orvane {

EvictionRoutine::EvictionRoutine(
    std::shared_ptr<logging::Logger> log, std::shared_ptr<BeaconCache> cache,
    std::vector<std::unique_ptr<BeaconCacheEvictionStrategy>> strategies)
    : log_(std::move(log)),
      cache_(std::move(cache)),
      strategies_(std::move(strategies)),
      channel_(std::make_shared<RecordAddedChannel>()) {
  cache_->AddObservable(channel_);
  thread_ = std::thread([this] { run(); });
}

EvictionRoutine::~EvictionRoutine() {
  Stop();
}

void EvictionRoutine::Stop() {
  if (!thread_.joinable()) return;
  channel_->RequestStop();
  thread_.join();
  cache_->RemoveObservable(channel_);
}

void EvictionRoutine::run() {
  if (log_) log_->Debug("EvictionRoutine.run()");
  uint64_t count = 0;
  while (channel_->Receive(count) == RecordAddedChannel::Signal::RecordAdded) {
    // One round per record, as if each had been handed over on its own: under the size bound a
    // round costs next to nothing, above it each round takes one record of every beacon.
    for (uint64_t i = 0; i < count; ++i) {
      for (auto& strategy : strategies_)
        strategy->execute();
    }
  }
  if (log_) log_->Debug("EvictionRoutine.stop()");
}

}  // namespace orvane
