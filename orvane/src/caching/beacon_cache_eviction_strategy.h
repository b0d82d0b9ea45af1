#pragma once

namespace orvane {

// One way of trimming the beacon cache; run by the evictor after every notification.
class BeaconCacheEvictionStrategy {
 public:
  virtual ~BeaconCacheEvictionStrategy() = default;
  virtual void execute() = 0;
  // Whether a run now would only note that it ran (see Idle): nothing to evict, and nothing that
  // a run now would start. Never called while the strategy runs.
  virtual bool WouldIdle() = 0;
  // What a run that WouldIdle does; the adding thread does it instead of waking the evictor.
  virtual void Idle() {}
};

}  // namespace orvane
