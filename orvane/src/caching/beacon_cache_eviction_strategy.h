#pragma once

namespace orvane {

// One way of trimming the beacon cache; run by the evictor after every notification.
class BeaconCacheEvictionStrategy {
 public:
  virtual ~BeaconCacheEvictionStrategy() = default;
  virtual void execute() = 0;
};

}  // namespace orvane
