#include "caching/record_added_channel.h"

namespace orvane {

// These waits have no time limit and no clock: they last exactly as long as the receiver's
// rounds take.

void RecordAddedChannel::OnRecordAdded() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (pending_ == 0 && !busy_ && idleRound_ && idleRound_()) return;
    // Only the first record since the receiver last looked needs to wake it: it takes the
    // others with it.
    if (pending_++ > 0) return;
  }
  wake_();
}

uint64_t RecordAddedChannel::Take() {
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  const uint64_t count = pending_;
  pending_ = 0;
  busy_ = count > 0;
  if (!busy_) changed_.notify_all();
  return count;
}

void RecordAddedChannel::Done() {
  std::lock_guard lock(mutex_);
  busy_ = false;
  changed_.notify_all();
}

void RecordAddedChannel::Close() {
  std::unique_lock lock(mutex_);
  // Whatever is counted now or later is dropped: nobody will take it.
  closed_ = true;
  pending_ = 0;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !busy_; });
}

void RecordAddedChannel::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || (pending_ == 0 && !busy_); });
}

}  // namespace orvane
