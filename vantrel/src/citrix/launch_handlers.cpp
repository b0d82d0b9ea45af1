// Launch timing: one action per client or server startup, with one child per launch phase.
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "citrix/handler.h"

namespace vantrel::citrix {
namespace {

using Millis = std::chrono::milliseconds;

// One launch phase: the child action's name and its length in milliseconds.
struct Phase {
  const char* name;
  int32_t millis;
};

// Every child starts at the launch's start; children are not chained.
void RecordPhases(orvane::Action& launch, const logging::Time& start,
                  std::initializer_list<Phase> phases) {
  for (const Phase& phase : phases) {
    // Enter and leave times are both given explicitly, as the phase is already over when it is
    // recorded. With NRWD at 800 the child runs from start to start + 800 ms; a phase of 0 still
    // gets a child, of no length.
    auto child = launch.EnterActionAt(phase.name, start);
    child->LeaveActionAt(start + Millis(phase.millis));
  }
}

// Attaches the record's fields to the action as text, all stamped with the same time. Numbers and
// booleans must be converted by the caller, since the list holds only strings.
void ReportValues(orvane::Action& action, const logging::Time& at,
                  std::initializer_list<std::pair<const char*, std::string>> values) {
  for (const auto& [name, value] : values)
    action.ReportValueAt(name, orvane::Value(value), at);
}

}  // namespace

// Filters and logs the event, then leaves the recording to recordClientStartup, which runs through
// later() with PauseBeforeLookup ahead of the session look-up.
void Handler::handleClientStartup(const models::GenericEvent& event,
                                  const models::ClientStartup& record) {
  if (!IsCreation(event.Type)) return;
  Log.Info("Starting a new action", {{"clientStartup", record.Dump()}});
  // The lambda captures a copy of the record, not the reference, so it does not depend on the
  // caller's object when it runs.
  later(record.SessionID, PauseBeforeLookup, [this, record] { recordClientStartup(record); });
}

// Looks up the session's entry, records the whole launch on its SDK session with explicit times,
// and stores the entry back.
void Handler::recordClientStartup(const models::ClientStartup& record) {
  // Stays in scope until after AddSession. The entry is worked on as a local value, so a second
  // recording of this session in between would lose one of the two history additions.
  auto session_lock = Cache->LockSession(record.SessionID);
  const logging::Time start = LaunchStart(record);
  std::optional<citrix::Session> found =
      sessionForEvent(record.SessionID, start, start,
                      "Received a Client Startup event but could not get the orvane "
                      "session. Starting a new session");
  // Without a session nothing is recorded and the cache is left as it is.
  if (!found) return;
  citrix::Session& entry = *found;

  auto launch = entry.OrvaneSession->EnterActionAt(
      fmt::format("Client Startup - {}", record.ApplicationName), start);
  entry.History.push_back(
      fmt::format("EnterActionAt({}, {})", record.ApplicationName, start.String()));
  // BUCC has no child here, being the one upper-case field that is not a duration.
  RecordPhases(*launch, start,
               {
                   {"IFDCD - ICA File Download (Client)", record.IFDCD},
                   {"LPWD - Launch Page (Web Server)", record.LPWD},
                   {"NRWD - Name Resolution (Web Server)", record.NRWD},
                   {"TRWD - Ticket Response (Web Server)", record.TRWD},
                   {"SLCD - Session Look-up (Client)", record.SLCD},
                   {"SCCD - Session Creation (Client)", record.SCCD},
                   {"AECD - Application Enumeration (Client)", record.AECD},
                   {"CFDCD - Configuration File Download (Client)", record.CFDCD},
                   {"COCD - Credentials Obtention (Client)", record.COCD},
                   {"NRCD - Name Resolution (Client)", record.NRCD},
                   {"RECD - Reconnection Enumeration (Client)", record.RECD},
                   {"REWD - Reconnection Enumeration (Web Server)", record.REWD},
               });
  // Timestamp reports the start that LaunchStart chose, which may differ from the record's own
  // Timestamp.
  ReportValues(*launch, start,
               {
                   {"ApplicationName", record.ApplicationName},
                   {"InstanceId", record.InstanceId},
                   {"ProcessId", record.ProcessId},
                   {"LaunchType", record.LaunchType},
                   {"Timestamp", start.String()},
                   {"SessionID", std::to_string(record.SessionID)},
                   {"IsSharedSession", record.IsSharedSession ? "true" : "false"},
                   {"ClientSendTimestamp", record.ClientSendTimestamp.String()},
                   {"WflcaTimestamp", record.WflcaTimestamp.String()},
                   {"Hostname", hostname_},
               });
  // The launch's length is SCD alone, neither the sum nor the longest of its phases. With SCD 1200
  // and TRWD 1400 the launch ends at start + 1200 ms while that child ends 200 ms later.
  launch->LeaveActionAt(start + Millis(record.SCD));
  // Needed for the new history line to outlast this call. The entry is moved from, so it must not
  // be used below.
  Cache->AddSession(record.SessionID, std::move(entry));
}

void Handler::handleServerStartup(const models::GenericEvent& event,
                                  const models::ServerStartup& record) {
  Log.Debug("Handling server startup event", {{"instance", record.Dump()}, {"type", event.Type}});
  // Events of other types end here, but unlike client startups they have already left a debug
  // line.
  if (!IsCreation(event.Type)) return;
  Log.Info("Starting a new action", {{"ServerStartup", record.Dump()}});
  later(record.SessionID, PauseBeforeLookup, [this, record] { recordServerStartup(record); });
}

// Works like recordClientStartup, except that the start is the record's Timestamp as it stands and
// the action's name is fixed.
void Handler::recordServerStartup(const models::ServerStartup& record) {
  auto session_lock = Cache->LockSession(record.SessionID);
  const logging::Time start = record.Timestamp;
  std::optional<citrix::Session> found =
      sessionForEvent(record.SessionID, start, start,
                      "Received a ServerStartup event but could not get the orvane "
                      "session. Starting a new session");
  if (!found) return;
  citrix::Session& entry = *found;

  const std::string name = "SSSD - Server Startup";
  auto launch = entry.OrvaneSession->EnterActionAt(name, start);
  entry.History.push_back(fmt::format("EnterActionAt({}, {})", name, start.String()));
  RecordPhases(*launch, start,
               {
                   {"SCSD - Session Creation (Server)", record.SCSD},
                   {"CASD - Credentials Auth (Server)", record.CASD},
                   {"CONSD - Credentials Obtain Network (Server)", record.CONSD},
                   {"COSD - Credentials Obtain (Server)", record.COSD},
                   {"DMSD - Device Mapping (Server)", record.DMSD},
                   {"LESD - Login Script Execution (Server)", record.LESD},
                   {"PCSD - Printer Creation (Server)", record.PCSD},
                   {"PLSD - Profile Load (Server)", record.PLSD},
                   {"PNCOSD - Program Neighborhood Credentials Obtain (Server)", record.PNCOSD},
               });
  // StartTime and EndTime are only reported as text; the action's bounds come from Timestamp and
  // SSSD.
  ReportValues(*launch, start,
               {
                   {"InstanceId", record.InstanceId},
                   {"ProcessId", record.ProcessId},
                   {"Timestamp", record.Timestamp.String()},
                   {"EndTime", record.EndTime.String()},
                   {"StartTime", record.StartTime.String()},
                   {"SessionID", std::to_string(record.SessionID)},
               });
  // SSSD sets the end, whatever the lengths of the children above.
  launch->LeaveActionAt(start + Millis(record.SSSD));
  Cache->AddSession(record.SessionID, std::move(entry));
}

}  // namespace vantrel::citrix
