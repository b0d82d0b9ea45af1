// Latency reporting: each round trip becomes two actions, each holding one traced web request
// whose duration is the measured time. No request is ever sent to their URLs.
#include <utility>

#include <fmt/format.h>

#include "citrix/handler.h"

namespace vantrel::citrix {

void Handler::handleRoundTrip(const models::GenericEvent& event, const models::RoundTrip& record) {
  Log.Debug("Handling round trip event", {{"instance", record.Dump()}, {"type", event.Type}});
  if (!IsCreation(event.Type)) return;
  pauseBeforeLookup();
  auto session_lock = Cache->LockSession(record.SessionID);
  citrix::Session entry = Cache->GetSession(record.SessionID);

  const logging::Time start = record.Timestamp;
  if (!entry.OrvaneSession) {
    entry = followUpSession(record.SessionID, start,
                            "Received a RoundTrip event but could not get the orvane session. "
                            "Starting a new session");
  }
  orvane::Session& session = *entry.OrvaneSession;

  const std::string icaURL = fmt::format("http://{}:9001/ica_latency", hostname_);
  Log.Info("Reporting ICA Latency", {{"RoundTrip", record.RoundtripTime},
                                     {"Input", record.InputBandwidthUsed},
                                     {"Output", record.OutputBandwidthUsed},
                                     {"URL", icaURL},
                                     {"Timestamp", start},
                                     {"NetworkLatency", record.NetworkLatency}});
  reportLatency(session, entry, "ICA Latency Measurement", icaURL, start, record.RoundtripTime,
                record);
  reportLatency(session, entry, "Network Latency Measurement",
                fmt::format("http://{}:9001/network_latency", hostname_), start,
                record.NetworkLatency, record);
  Cache->AddSession(record.SessionID, std::move(entry));
}

void Handler::reportLatency(orvane::Session& session, citrix::Session& entry,
                            const char* actionName, const std::string& url,
                            const logging::Time& start, int32_t durationMs,
                            const models::RoundTrip& record) {
  const logging::Time end = start + std::chrono::milliseconds(durationMs);
  auto action = session.EnterActionAt(actionName, start);
  action->ReportValueAt("Hostname", orvane::Value(hostname_), start);
  auto tracer = action->TraceWebRequestAt(url, start);
  tracer->SetBytesSent(record.InputBandwidthUsed);
  tracer->SetBytesReceived(record.OutputBandwidthUsed);
  tracer->StopAt(200, end);
  action->LeaveActionAt(end);
  entry.History.push_back(fmt::format("TraceWebRequestAt({}, {})", url, start.String()));
}

}  // namespace vantrel::citrix
