#pragma once

namespace orvane {

// Told of every record that enters the beacon cache (added, or put back after a rejected chunk).
class BeaconCacheObserver {
 public:
  virtual ~BeaconCacheObserver() = default;
  // Called with no cache lock held, on the adding thread; may wait for the observer to take it.
  virtual void OnRecordAdded() = 0;
};

}  // namespace orvane
