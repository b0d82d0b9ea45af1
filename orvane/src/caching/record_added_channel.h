#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "caching/beacon_cache_observer.h"

namespace orvane {

// Tells the evictor of the records added to the cache. A thread that adds a record only counts
// it and goes on: handing each record over one by one would cost two thread switches per record,
// which on a busy host costs more than recording itself. The first record counted since the
// evictor last looked wakes it; it takes every notification counted and runs its strategies
// once for each, so the evictions are those of one hand-over per record. A record whose round
// would do nothing (the cache within its bounds) while nothing is counted is not handed over:
// the adding thread runs that idle round itself, which spares waking the evictor for each record
// of a burst. Once closed, the channel drops notifications.
class RecordAddedChannel final : public BeaconCacheObserver {
 public:
  // `wake` asks for the receiver to take what is counted; never called with the channel's lock
  // held. `idleRound`, if set, runs the round of one record when it would do nothing and returns
  // true, else returns false; it is called with the channel's lock held, never while the receiver
  // runs its rounds.
  explicit RecordAddedChannel(std::function<void()> wake, std::function<bool()> idleRound = nullptr)
      : wake_(std::move(wake)), idleRound_(std::move(idleRound)) {}

  // Sender side: counts the notification and wakes the receiver; never waits for it.
  void OnRecordAdded() override;

  // Receiver side: the number of notifications counted since the last Take, 0 when closed. Until
  // Done, the receiver counts as busy with them.
  uint64_t Take();
  void Done();

  // Drops what is counted and closes the channel, once the receiver's rounds in progress have
  // finished. Idempotent.
  void Close();

  // Waits until the receiver has taken every notification counted so far and finished its
  // rounds, or the channel is closed (tests and benchmarks).
  void WaitUntilIdle();

 private:
  const std::function<void()> wake_;
  const std::function<bool()> idleRound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t pending_ = 0;  // notifications counted and not taken yet
  bool busy_ = false;     // the receiver runs rounds for what it took
  bool closed_ = false;
};

}  // namespace orvane
