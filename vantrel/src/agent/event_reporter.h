#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logging/clock.h"
#include "logging/writer.h"
#include "orvane/sending_summary.h"
#include "platform/event_log.h"

namespace vantrel::agent {

// The ids of the agent's messages in vantrel.exe's message table (agent/windows/
// event_messages.mc).
inline constexpr uint32_t kEventStarted = 1000;
inline constexpr uint32_t kEventStopped = 1001;
inline constexpr uint32_t kEventStartFailed = 1002;
inline constexpr uint32_t kEventSendingTrouble = 1003;

// The shortest time between two warnings about sending.
inline constexpr std::chrono::hours kSendingWarningInterval{1};

// Tells the system's event log what service monitoring needs to know of the service: that it
// started, that it stopped (with the final sending summary's figures), why start-up failed, and,
// at most once an hour, that sending keeps failing or data was dropped. The log file keeps
// telling the whole story; these events only point to it.
class EventReporter {
 public:
  EventReporter(std::unique_ptr<platform::EventSink> sink, logging::Clock& clock);

  EventReporter(const EventReporter&) = delete;
  EventReporter& operator=(const EventReporter&) = delete;

  // Hands the log's lines on to `writer` and keeps the last fatal or error entry, which
  // StartFailed reports.
  std::shared_ptr<logging::Writer> Watch(std::shared_ptr<logging::Writer> writer);

  void Started(std::string_view version);
  // Start-up ended the process with `status`: reports the last fatal or error entry the log got.
  void StartFailed(int status);
  // The orderly stop is over; the figures are those of the last summary Check saw.
  void Stopped(std::string_view reason);

  // Looks at a sending summary (the periodic one, and the final one at the stop): warns when
  // records were dropped, or when at least two requests failed and none was answered, since the
  // summary before; at most once per kSendingWarningInterval.
  void Check(const orvane::SendingSummary& summary);

 private:
  class LineWatch;
  void rememberLine(std::string_view line);

  const std::unique_ptr<platform::EventSink> sink_;
  logging::Clock& clock_;
  std::mutex mutex_;  // guards the fields below
  std::string lastSevere_;
  orvane::SendingSummary last_;
  std::optional<int64_t> lastWarningNanos_;
};

}  // namespace vantrel::agent
