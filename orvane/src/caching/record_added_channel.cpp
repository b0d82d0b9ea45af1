#include "caching/record_added_channel.h"

namespace orvane {

// These waits have no time limit and no clock: they last exactly as long as the other side
// takes, and Stop ends every one of them.

void RecordAddedChannel::OnRecordAdded() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !pending_; });
  if (closed_) return;
  pending_ = true;
  const uint64_t ticket = ++offered_;
  changed_.notify_all();
  changed_.wait(lock, [this, ticket] { return closed_ || taken_ >= ticket; });
}

RecordAddedChannel::Signal RecordAddedChannel::Receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopRequested_ || pending_; });
  if (stopRequested_) {
    // Whatever is offered now or later is dropped: nobody will take it.
    closed_ = true;
    pending_ = false;
    changed_.notify_all();
    return Signal::Stop;
  }
  pending_ = false;
  taken_ = offered_;
  changed_.notify_all();
  return Signal::RecordAdded;
}

void RecordAddedChannel::RequestStop() {
  std::unique_lock lock(mutex_);
  if (closed_) return;
  stopRequested_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return closed_; });
}

}  // namespace orvane
