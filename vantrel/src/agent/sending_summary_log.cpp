/*
 * Merges the SDK's figures and the agent's own counters into one log entry, written by a periodic
 * thread or on a direct call. Stop wakes and joins that thread, and LogFinal calls it first so
 * that the final entry follows the periodic ones. The mutex is released before counters, observer
 * or logger are called.
 */
#include "agent/sending_summary_log.h"

#include <string>
#include <utility>

#include "logging/thread_name.h"

namespace vantrel::agent {

SendingSummaryLog::SendingSummaryLog(logging::Logger& log, logging::Clock& clock, SdkSource sdk,
                                     std::chrono::nanoseconds period)
    : log_(log), clock_(clock), sdk_(std::move(sdk)), period_(period) {}

SendingSummaryLog::~SendingSummaryLog() {
  Stop();
}

void SendingSummaryLog::AddCounter(std::string field, std::function<uint64_t()> read) {
  std::lock_guard lock(mutex_);
  counters_.push_back({std::move(field), std::move(read)});
}

void SendingSummaryLog::Observe(std::function<void(const orvane::SendingSummary&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void SendingSummaryLog::Start() {
  std::lock_guard lock(mutex_);
  // Assigning over a joinable std::thread would terminate the process; after Stop no thread starts
  // again.
  if (thread_.joinable() || stopping_) return;
  thread_ = logging::StartThread("summary", [this] { run(); });
}

void SendingSummaryLog::Stop() {
  {
    // Setting the flag under the mutex keeps the waiting thread from missing the wake-up between
    // its test and its sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A callback on the summary thread may call Stop, and a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SendingSummaryLog::LogFinal() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    if (finalLogged_) return;
    finalLogged_ = true;
  }
  LogNow();
}

void SendingSummaryLog::run() {
  std::unique_lock lock(mutex_);
  while (!clock_.WaitFor(lock, wake_, period_, [this] { return stopping_; })) {
    // LogNow takes the same non-recursive mutex, so holding it here would deadlock.
    lock.unlock();
    LogNow();
    lock.lock();
  }
}

void SendingSummaryLog::LogNow() {
  // Without an SDK object the entry is still written, from a default summary.
  const std::shared_ptr<orvane::Orvane> sdk = sdk_ ? sdk_() : nullptr;
  const orvane::SendingSummary s = sdk ? sdk->GetSendingSummary() : orvane::SendingSummary{};
  logging::Fields fields = {
      {"recorded", s.RecordsRecorded},
      {"delivered", s.RecordsDelivered},
      {"dropped", s.RecordsDropped()},
      {"waiting", s.Waiting},
      {"spooled", s.Spooled},
      {"recoveredFromSpool", s.RecoveredFromSpool},
      {"requests2xx", s.Requests2xx},
      {"requests4xx", s.Requests4xx},
      {"requests429", s.Requests429},
      {"requests5xx", s.Requests5xx},
      {"requestsNoAnswer", s.RequestsNoAnswer},
      {"retriesAfterNoAnswer", s.RetriesAfterNoAnswer},
      {"cacheBytes", s.CacheBytes},
  };
  for (const DropReason& reason : kDropReasons)
    fields.push_back({std::string(reason.field), s.*reason.count});
  // Working on copies lets a callback call AddCounter or Observe without deadlocking.
  std::vector<Counter> counters;
  std::function<void(const orvane::SendingSummary&)> observer;
  {
    std::lock_guard lock(mutex_);
    counters = counters_;
    observer = observer_;
  }
  for (const Counter& counter : counters)
    fields.push_back({counter.field, counter.read()});
  log_.Info("Orvane sending summary", std::move(fields));
  if (observer) observer(s);
}

}  // namespace vantrel::agent
