/*
 * Condenses the log and the sending figures into a few system events. The writer from Watch passes
 * log lines through and notes the latest severe one, which StartFailed reports. Check compares
 * each summary with the one before and stores it, and Stopped takes its figures from there. The
 * mutex guards this shared state and is released before the sink is called.
 */
#include "agent/event_reporter.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "agent/sending_summary_log.h"

namespace vantrel::agent {
namespace {

uint64_t Failed(const orvane::SendingSummary& s) {
  return s.Requests4xx + s.Requests429 + s.Requests5xx + s.RequestsNoAnswer;
}

// "Could not read config.json: ..." from "[2020-06-01 12:00:00.000] FATAL Could not read ...".
std::string_view WithoutTimeAndLevel(std::string_view line) {
  // The example above loses its bracketed time here, then any padding before the level, then the
  // level word with the space after it.
  if (const size_t end = line.find("] "); line.starts_with('[') && end != std::string_view::npos)
    line.remove_prefix(end + 2);
  while (line.starts_with(' '))
    line.remove_prefix(1);
  if (const size_t space = line.find(' '); space != std::string_view::npos)
    line.remove_prefix(space + 1);
  // Log lines end with a line break, which does not belong in the event's text.
  while (line.ends_with('\n') || line.ends_with('\r'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

// Passes each line on unchanged after showing it to the reporter, so a line counts even if writing
// it fails. It shares ownership of the next writer but only refers to the reporter, which must
// therefore outlive it.
class EventReporter::LineWatch final : public logging::Writer {
 public:
  LineWatch(EventReporter& reporter, std::shared_ptr<logging::Writer> next)
      : reporter_(reporter), next_(std::move(next)) {}

  std::optional<std::string> Write(std::string_view bytes) override {
    reporter_.rememberLine(bytes);
    return next_->Write(bytes);
  }

 private:
  EventReporter& reporter_;
  const std::shared_ptr<logging::Writer> next_;
};

EventReporter::EventReporter(std::unique_ptr<platform::EventSink> sink, logging::Clock& clock)
    : sink_(std::move(sink)), clock_(clock) {}

std::shared_ptr<logging::Writer> EventReporter::Watch(std::shared_ptr<logging::Writer> writer) {
  return std::make_shared<LineWatch>(*this, std::move(writer));
}

void EventReporter::rememberLine(std::string_view line) {
  // The level label follows the time, right-aligned in five characters.
  const size_t end = line.find("] ");
  if (end == std::string_view::npos) return;
  const std::string_view level = line.substr(end + 2, 5);
  // Other levels return before the mutex is taken, so ordinary lines cost no locking.
  if (level != "FATAL" && level != "ERROR" && level != "PANIC") return;
  std::lock_guard lock(mutex_);
  lastSevere_ = std::string(WithoutTimeAndLevel(line));
}

void EventReporter::Started(std::string_view version) {
  sink_->Report(platform::EventType::Information, kEventStarted, {std::string(version)});
}

void EventReporter::StartFailed(int status) {
  std::string message;
  {
    std::lock_guard lock(mutex_);
    message = lastSevere_;
  }
  // Used when no severe line was seen: status 2 gives "start-up ended with status 2".
  if (message.empty()) message = fmt::format("start-up ended with status {}", status);
  sink_->Report(platform::EventType::Error, kEventStartFailed, {message});
}

void EventReporter::Stopped(std::string_view reason) {
  orvane::SendingSummary s;
  {
    std::lock_guard lock(mutex_);
    s = last_;
  }
  // The strings carry no labels, so their order must agree with the message that kEventStopped
  // names.
  sink_->Report(platform::EventType::Information, kEventStopped,
                {std::string(reason), std::to_string(s.RecordsRecorded),
                 std::to_string(s.RecordsDelivered), std::to_string(s.RecordsDropped()),
                 std::to_string(s.Requests2xx), std::to_string(Failed(s))});
}

void EventReporter::Check(const orvane::SendingSummary& summary) {
  std::vector<std::string> troubles;
  {
    std::lock_guard lock(mutex_);
    const orvane::SendingSummary before = last_;
    // The figures are running totals. The baseline moves on at every call, even one that sends no
    // warning, so each call judges only what happened since the previous one.
    last_ = summary;
    const uint64_t failed = Failed(summary) - Failed(before);
    const uint64_t answered = summary.Requests2xx - before.Requests2xx;
    const uint64_t dropped = summary.RecordsDropped() - before.RecordsDropped();
    // Three failures with no 2xx answer warn; a single failure, or five beside one success, does
    // not.
    if (failed >= 2 && answered == 0) {
      troubles.push_back(fmt::format(
          "{} requests to the backend failed and none was answered (4xx: {}, 429: {}, 5xx: {}, "
          "no answer: {})",
          failed, summary.Requests4xx - before.Requests4xx,
          summary.Requests429 - before.Requests429, summary.Requests5xx - before.Requests5xx,
          summary.RequestsNoAnswer - before.RequestsNoAnswer));
    }
    if (dropped > 0) {
      // The reasons that dropped any, in the order of the list.
      std::string reasons;
      for (const DropReason& reason : kDropReasons) {
        // `count` is a pointer to a member of the summary, so one loop reads every counter in the
        // list.
        const uint64_t count = summary.*reason.count - before.*reason.count;
        if (count == 0) continue;
        reasons += fmt::format("{}{}: {}", reasons.empty() ? "" : ", ", reason.words, count);
      }
      troubles.push_back(fmt::format("{} records were dropped ({})", dropped, reasons));
    }
    if (troubles.empty()) return;
    const int64_t now = clock_.Now().UnixNanos();
    // Without an earlier warning the first one goes out at once.
    if (lastWarningNanos_ &&
        now - *lastWarningNanos_ < std::chrono::nanoseconds(kSendingWarningInterval).count()) {
      return;
    }
    // Set only when a warning is really sent, so suppressed ones do not prolong the quiet hour.
    lastWarningNanos_ = now;
  }
  std::string text = troubles[0];
  for (size_t i = 1; i < troubles.size(); ++i)
    text += "; " + troubles[i];
  sink_->Report(platform::EventType::Warning, kEventSendingTrouble, {text + "."});
}

}  // namespace vantrel::agent
