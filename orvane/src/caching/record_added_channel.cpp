#include "caching/record_added_channel.h"

namespace orvane {

// These waits have no time limit and no clock: they last exactly as long as the other side
// takes, and Stop ends every one of them.

void RecordAddedChannel::OnRecordAdded() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  ++pending_;
  // Only a waiting receiver needs waking; a busy one looks again before it waits.
  if (waiting_) changed_.notify_all();
}

RecordAddedChannel::Signal RecordAddedChannel::Receive(uint64_t& count) {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  changed_.notify_all();  // for WaitUntilIdle
  changed_.wait(lock, [this] { return stopRequested_ || pending_ > 0; });
  waiting_ = false;
  if (stopRequested_) {
    // Whatever is counted now or later is dropped: nobody will take it.
    closed_ = true;
    pending_ = 0;
    changed_.notify_all();
    return Signal::Stop;
  }
  count = pending_;
  pending_ = 0;
  return Signal::RecordAdded;
}

void RecordAddedChannel::RequestStop() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  stopRequested_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return closed_; });
}

void RecordAddedChannel::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || (pending_ == 0 && waiting_); });
}

}  // namespace orvane
