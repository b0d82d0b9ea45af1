// Latency reporting: each round trip becomes two actions, each holding one traced web request
// whose duration is the measured time. No request is ever sent to their URLs.
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "citrix/handler.h"

namespace vantrel::citrix {

// Logs the event at debug level and, for a creation, hands the record to recordRoundTrip through
// later(); nothing is reported to the SDK in this call itself.
void Handler::handleRoundTrip(const models::GenericEvent& event, const models::RoundTrip& record) {
  if (Log.Enabled(logging::Level::Debug)) {
    Log.Debug("Handling round trip event", {{"instance", record.Dump()}, {"type", event.Type}});
  }
  if (!IsCreation(event.Type)) return;
  // The closure keeps its own copy of the record, so it does not depend on the caller's reference,
  // but it does need this handler to be alive when it runs.
  later(record.SessionID, PauseBeforeLookup, [this, record] { recordRoundTrip(record); });
}

void Handler::recordRoundTrip(const models::RoundTrip& record) {
  // Held until return, so that the lookup, both reports and the write-back form one step for this
  // session id; otherwise an entry stored in between could be overwritten by the older copy.
  auto session_lock = Cache->LockSession(record.SessionID);
  const logging::Time start = record.Timestamp;
  std::optional<citrix::Session> found =
      sessionForEvent(record.SessionID, start, start,
                      "Received a RoundTrip event but could not get the orvane session. "
                      "Starting a new session");
  if (!found) return;
  citrix::Session& entry = *found;
  orvane::Session& session = *entry.OrvaneSession;

  const std::string icaURL = fmt::format("http://{}:9001/ica_latency", hostname_);
  reportLatency(session, entry, "ICA Latency Measurement", icaURL, start, record.RoundtripTime,
                record, [&] {
                  Log.Info("Reporting ICA Latency", {{"RoundTrip", record.RoundtripTime},
                                                     {"Input", record.InputBandwidthUsed},
                                                     {"Output", record.OutputBandwidthUsed},
                                                     {"URL", icaURL},
                                                     {"Timestamp", start},
                                                     {"NetworkLatency", record.NetworkLatency}});
                });
  reportLatency(session, entry, "Network Latency Measurement",
                fmt::format("http://{}:9001/network_latency", hostname_), start,
                record.NetworkLatency, record);
  // The entry is a local copy whose History has grown by two lines, so it has to be stored again.
  // This comes last because the move leaves entry unusable.
  Cache->AddSession(record.SessionID, std::move(entry));
}

void Handler::reportLatency(orvane::Session& session, citrix::Session& entry,
                            const char* actionName, const std::string& url,
                            const logging::Time& start, int32_t durationMs,
                            const models::RoundTrip& record,
                            const std::function<void()>& logBeforeTracing) {
  // The end is computed, not observed: a start of 10:00:00.000 with durationMs 45 gives
  // 10:00:00.045, and 0 gives an action of no length.
  const logging::Time end = start + std::chrono::milliseconds(durationMs);
  auto action = session.EnterActionAt(actionName, start);
  action->ReportValueAt("Hostname", orvane::Value(hostname_), start);
  if (logBeforeTracing) logBeforeTracing();
  auto tracer = action->TraceWebRequestAt(url, start);
  tracer->SetBytesSent(record.InputBandwidthUsed);
  tracer->SetBytesReceived(record.OutputBandwidthUsed);
  // The request is stopped before the action that holds it is left, both at the same end, so both
  // span exactly the measured time.
  tracer->StopAt(200, end);
  action->LeaveActionAt(end);
  entry.History.push_back(fmt::format("TraceWebRequestAt({}, {})", url, start.String()));
}

}  // namespace vantrel::citrix
