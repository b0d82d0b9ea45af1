#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "caching/beacon_cache_observer.h"

namespace orvane {

// Tells the evictor thread of the records added to the cache, with the evictor's stop signal on
// the same lock so the evictor can wait for whichever comes first. A thread that adds a record
// only counts it and goes on: handing each record over one by one would cost two thread switches
// per record, which on a busy host costs more than recording itself. The evictor takes every
// notification counted since it last looked and runs its strategies once for each, so the
// evictions are those of one hand-over per record. Once the receiver has stopped, the channel is
// closed and drops notifications.
class RecordAddedChannel final : public BeaconCacheObserver {
 public:
  enum class Signal { RecordAdded, Stop };

  // Sender side: counts the notification and wakes the receiver; never waits for it.
  void OnRecordAdded() override;

  // Receiver side: waits for notifications or a stop request. On RecordAdded, `count` is the
  // number of notifications taken (at least one). A stop request comes first, drops what is
  // counted and closes the channel.
  Signal Receive(uint64_t& count);

  // Waits until the receiver has taken the stop request (after the strategies of the
  // notifications in progress have finished). Returns at once when the channel is already closed.
  void RequestStop();

  // Waits until the receiver has taken every notification counted so far and is waiting for the
  // next, or the channel is closed (tests and benchmarks).
  void WaitUntilIdle();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t pending_ = 0;  // notifications counted and not taken yet
  bool waiting_ = false;  // the receiver waits for the next notification
  bool stopRequested_ = false;
  bool closed_ = false;
};

}  // namespace orvane
