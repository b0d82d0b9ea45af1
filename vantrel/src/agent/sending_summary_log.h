#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/clock.h"
#include "logging/logger.h"
#include "orvane/orvane.h"
#include "orvane/sending_summary.h"

namespace vantrel::agent {

// How often the summary is logged while the agent runs.
inline constexpr std::chrono::nanoseconds kSendingSummaryPeriod = std::chrono::minutes(10);

// A reason for which the SDK drops records: its count in the SDK's summary, its field in the
// "Orvane sending summary" entry and its words in the Event Log's warning.
struct DropReason {
  uint64_t orvane::SendingSummary::*count;
  std::string_view field;
  std::string_view words;
};

// Every reason the SDK counts in SendingSummary::RecordsDropped: the one place where a new reason
// is added, for the log entry and the Event Log alike.
inline constexpr DropReason kDropReasons[] = {
    {&orvane::SendingSummary::DroppedServerVerdict, "droppedServerVerdict",
     "refused by the backend"},
    {&orvane::SendingSummary::DroppedCaptureOff, "droppedCaptureOff", "capture off"},
    {&orvane::SendingSummary::DroppedEvictedByAge, "droppedEvictedByAge", "too old"},
    {&orvane::SendingSummary::DroppedEvictedBySize, "droppedEvictedBySize", "cache full"},
    {&orvane::SendingSummary::DroppedUnbuildable, "droppedUnbuildable", "not sendable"},
    {&orvane::SendingSummary::DroppedRetriesExhausted, "droppedRetriesExhausted",
     "given up after repeated 5xx"},
    {&orvane::SendingSummary::DroppedFlushIncomplete, "droppedFlushIncomplete",
     "unsent at the stop"},
    {&orvane::SendingSummary::DroppedSpoolFull, "droppedSpoolFull", "spool full"},
    {&orvane::SendingSummary::DroppedSpoolTooOld, "droppedSpoolTooOld", "too old in the spool"},
    {&orvane::SendingSummary::DroppedSpoolCorrupt, "droppedSpoolCorrupt",
     "unreadable in the spool"},
};

// Logs what the SDK has done with the agent's records, as one info entry "Orvane sending
// summary": records recorded, delivered and dropped (in all and by reason), requests by outcome
// and the cache's size. Every kSendingSummaryPeriod while it runs, and once more at shutdown
// (LogFinal), so that an administrator can see in the log that nothing was lost.
//
// Agent-side counts (such as events the agent itself dropped) join the same entry through
// AddCounter.
class SendingSummaryLog {
 public:
  // The SDK object the summary is read from; it may change (endpoint discovery) or be absent.
  using SdkSource = std::function<std::shared_ptr<orvane::Orvane>()>;

  SendingSummaryLog(logging::Logger& log, logging::Clock& clock, SdkSource sdk,
                    std::chrono::nanoseconds period = kSendingSummaryPeriod);
  // Stops the periodic task without logging.
  ~SendingSummaryLog();

  SendingSummaryLog(const SendingSummaryLog&) = delete;
  SendingSummaryLog& operator=(const SendingSummaryLog&) = delete;

  // Adds a field with an agent-side count to every later entry. `read` must be cheap and safe
  // from the summary's task.
  void AddCounter(std::string field, std::function<uint64_t()> read);
  // Hands every later entry's SDK figures to `observer` as well, on the thread that logs it.
  void Observe(std::function<void(const orvane::SendingSummary&)> observer);

  // Starts the periodic task (once).
  void Start();
  // Stops the periodic task and logs the summary one last time. Call it after the SDK's
  // Shutdown, so that the entry counts what the flush delivered or dropped. Only the first call
  // logs; later ones do nothing.
  void LogFinal();
  // Logs the summary now.
  void LogNow();
  // Stops the periodic task without logging; safe more than once.
  void Stop();

 private:
  struct Counter {
    std::string field;
    std::function<uint64_t()> read;
  };
  void run();

  logging::Logger& log_;
  logging::Clock& clock_;
  const SdkSource sdk_;
  const std::chrono::nanoseconds period_;

  std::mutex mutex_;  // guards the fields below
  std::vector<Counter> counters_;
  std::function<void(const orvane::SendingSummary&)> observer_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool finalLogged_ = false;
  std::thread thread_;
};

}  // namespace vantrel::agent
