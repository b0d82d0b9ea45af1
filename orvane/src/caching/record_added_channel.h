#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "caching/beacon_cache_observer.h"

namespace orvane {

// The unbuffered hand-over between the threads that add records and the evictor thread, with the
// evictor's stop signal on the same lock so the evictor can wait for whichever comes first.
// Once the receiver has stopped, the channel is closed: a notification nobody takes is dropped at
// once, and a sender blocked at that moment is released.
class RecordAddedChannel final : public BeaconCacheObserver {
 public:
  enum class Signal { RecordAdded, Stop };

  // Sender side: waits until the receiver takes the notification or the channel is closed.
  void OnRecordAdded() override;

  // Receiver side: waits for a notification or a stop request. A stop request closes the channel.
  Signal Receive();

  // Waits until the receiver has taken the stop request (after the strategies of a notification
  // in progress have finished). Returns at once when the channel is already closed.
  void RequestStop();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;  // a notification is offered and not taken yet
  uint64_t offered_ = 0;
  uint64_t taken_ = 0;
  bool stopRequested_ = false;
  bool closed_ = false;
};

}  // namespace orvane
