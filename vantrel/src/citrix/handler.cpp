#include "citrix/handler.h"

#include <utility>

#include <fmt/format.h>

#include "sdk/orvane_instance.h"
#include "utils/hash.h"
#include "utils/hostname.h"
#include "utils/parser.h"

namespace vantrel::citrix {
namespace {

constexpr std::chrono::milliseconds kPauseBeforeLookup{100};
constexpr const char* kFallbackClientAddress = "127.0.0.1";

std::string DumpEvent(const models::GenericEvent& event) {
  return fmt::format("{{TargetInstance:{} Type:{} TimeCreated:{}}}",
                     event.TargetInstance ? event.TargetInstance->Dump() : "<nil>", event.Type,
                     event.TimeCreated.String());
}

std::string DumpHistory(const std::vector<std::string>& history) {
  return fmt::format("[{}]", fmt::join(history, " "));
}

}  // namespace

bool IsCreation(const models::EventType& type) {
  return type == models::kInstanceCreationEvent || type == models::kInstanceModificationEvent;
}

Handler::Handler(logging::Logger& log, std::shared_ptr<citrix::SessionCache> cache,
                 std::shared_ptr<registry::Registry> registry,
                 std::shared_ptr<const models::Config> config, Environment environment)
    : Log(log),
      Cache(std::move(cache)),
      Registry(std::move(registry)),
      Config(std::move(config)),
      clock_(*environment.clock),
      orvane_(environment.orvane ? std::move(environment.orvane) : sdk::Orvane),
      hostname_(environment.hostname.empty() ? utils::Hostname() : environment.hostname) {}

Handler::~Handler() {
  tasks_.Wait();
}

std::shared_ptr<orvane::Orvane> Handler::orvane() const {
  return orvane_();
}

void Handler::pauseBeforeLookup() {
  clock_.SleepFor(kPauseBeforeLookup);
}

Status Handler::LoggingHandler(const models::GenericEvent& event) {
  Log.Info("Received generic event",
           {{"method", "LoggingHandler"},
            {"event", DumpEvent(event)},
            {"targetInstance", event.TargetInstance ? event.TargetInstance->Dump() : "<nil>"}});
  return {};
}

Status Handler::OrvaneHandler(const models::GenericEvent& event) {
  if (!event.TargetInstance) return {};
  const models::GenericInstance& instance = *event.TargetInstance;
  Log.Debug("Handling generic event", {{"SessionCache", Cache ? Cache->Size() : 0},
                                       {"TargetInstance", instance.Dump()},
                                       {"Event", DumpEvent(event)}});
  const utils::Parser parser(Log, clock_);

  // Each bound is tested against the time read afresh; an instant on a bound is accepted.
  if (event.TimeCreated < clock_.Now() + OldEventTimeThreshold ||
      event.TimeCreated > clock_.Now() + FutureEventTimeThreshold) {
    Log.Warn("Received an invalid timestamp for the event, discarding it",
             {{"event", DumpEvent(event)}, {"TimeCreated", event.TimeCreated}});
    return {};
  }

  // Parsing happens here, on the watcher's task; the SDK calls on a task of their own.
  const std::string& cls = instance.Class;
  if (!orvane()) {
    // Start-up connects the SDK before any watcher starts, so this only guards against a
    // start-up that skipped it.
    Log.Error("No SDK to record the event on, discarding it", {{"Class", cls}});
    return {};
  }
  if (cls == "Citrix_Sessions") {
    tasks_.Start([this, event, record = parser.ParseSession(instance)] {
      handleSessionEvent(event, record);
    });
  } else if (cls == "Citrix_Euem_RoundTrip") {
    tasks_.Start([this, event, record = parser.ParseRoundTrip(instance)] {
      handleRoundTrip(event, record);
    });
  } else if (cls == "Citrix_Euem_ClientConnect") {
    tasks_.Start([this, event, record = parser.ParseClientConnect(instance)] {
      handleClientConnect(event, record);
    });
  } else if (cls == "Citrix_Euem_ClientStartup") {
    tasks_.Start([this, event, record = parser.ParseClientStartup(instance)] {
      handleClientStartup(event, record);
    });
  } else if (cls == "Citrix_Euem_ServerStartup") {
    tasks_.Start([this, event, record = parser.ParseServerStartup(instance)] {
      handleServerStartup(event, record);
    });
  } else if (cls == "Citrix_Euem_ClientDisconnect") {
    tasks_.Start([this, event, record = parser.ParseClientDisconnect(instance)] {
      handleClientDisconnect(event, record);
    });
  } else {
    Log.Warn("Got an unexpected class", {{"Class", cls}});
  }
  return {};
}

void Handler::handleClientConnect(const models::GenericEvent& event,
                                  const models::ClientConnect& connect) {
  if (IsCreation(event.Type)) {
    clientConnectCreated(event, connect);
  } else if (event.Type == models::kInstanceDeletionEvent) {
    clientConnectDeleted(event, connect);
  }
}

void Handler::clientConnectCreated(const models::GenericEvent& event,
                                   const models::ClientConnect& connect) {
  Log.Info("Starting a new session", {{"clientConnect", connect.Dump()}, {"type", event.Type}});
  auto session_lock = Cache->LockSession(connect.SessionID);
  citrix::Session entry = Cache->GetSession(connect.SessionID);
  const logging::Time t0 = connect.Timestamp;

  if (!entry.OrvaneSession) {
    const std::string device =
        fmt::format("{}-{}-{}", connect.UserName, connect.InstanceId, connect.SessionID);
    entry.OrvaneSession =
        orvane()->CreateSessionAtWithDeviceID(connect.ClientMachineIP, t0, utils::Hash(device));
    entry.History.push_back(fmt::format("CreateSessionAtWithDeviceID({}, {}, {})",
                                        connect.ClientMachineIP, t0.String(), device));
  }
  orvane::Session& session = *entry.OrvaneSession;

  auto login = session.EnterActionAt("Citrix login", t0);
  logging::Time loginEnd = t0;

  auto timings = Registry->GetLogonTimingForSessionID(connect.SessionID);
  if (!timings) {
    Log.Warn("Could not obtain LogonTimings",
             {{"Error", timings.error().message}, {"SessionID", connect.SessionID}});
  } else {
    const models::LogonTimings& t = *timings;
    Log.Info("Processing LogonTiming", {{"LogonTimings", t.Dump()}});
    // Each phase starts where the previous one ended, anchored at the connect's time; the WMI
    // times only give the durations, which are not clamped.
    const struct {
      const char* name;
      std::chrono::nanoseconds duration;
    } phases[] = {
        {"Profile Load", t.ProfileLoaded - t.ProfileLoadStart},
        {"Group Policy", t.GroupPolicyComplete - t.GroupPolicyStart},
        {"User Init", t.UserInitComplete - t.UserInitStart},
        {"Logon Script", t.LogonScriptsComplete - t.LogonScriptsStart},
    };
    for (const auto& phase : phases) {
      auto child = login->EnterActionAt(phase.name, loginEnd);
      loginEnd = loginEnd + phase.duration;
      child->LeaveActionAt(loginEnd);
    }
    Log.Debug("LogonTimings", {{"profileLoadTime", phases[0].duration},
                               {"groupPolicyTime", phases[1].duration},
                               {"userInitTime", phases[2].duration},
                               {"logonScriptTime", phases[3].duration},
                               {"loginActionEndTime", loginEnd}});
    entry.History.emplace_back("LogonTimings()");
  }

  if (captureUserData()) {
    login->ReportValueAt("UserName", orvane::Value(connect.UserName), t0);
  }
  const std::pair<const char*, std::string> values[] = {
      {"ClientMachineIP", connect.ClientMachineIP},
      {"ClientMachineName", connect.ClientMachineName},
      {"ClientMachineIP", connect.ClientMachineIP},
      {"ProcessId", connect.ProcessId},
      {"InstanceId", connect.InstanceId},
      {"EUEMVersion", std::to_string(connect.EUEMVersion)},
      {"PassthroughClientSessionId", std::to_string(connect.PassthroughClientSessionId)},
      {"PassthroughClientSessionTimestamp",
       std::to_string(connect.PassthroughClientSessionTimestamp)},
      {"Hostname", hostname_},
      {"Timestamp", t0.String()},
  };
  for (const auto& [name, value] : values)
    login->ReportValueAt(name, orvane::Value(value), t0);
  login->LeaveActionAt(loginEnd);

  if (captureUserData()) {
    std::string user = connect.UserName;
    if (user.empty()) {
      Log.Info(
          "Could not obtain username from ClientConnect, attempting to consult Session from "
          "registry");
      if (auto registered = Registry->GetSessionFromRegistry(connect.SessionID)) {
        user = registered->Username;
      }
    }
    session.IdentifyUser(user);
    entry.History.push_back(fmt::format("IdentifyUser({})", user));
  }

  Cache->AddSession(connect.SessionID, std::move(entry));
}

void Handler::clientConnectDeleted(const models::GenericEvent& event,
                                   const models::ClientConnect& connect) {
  pauseBeforeLookup();
  endSession(connect.SessionID, event.TimeCreated, "Ending session from ClientConnect Delete",
             true);
}

void Handler::handleClientDisconnect(const models::GenericEvent& event,
                                     const models::ClientDisconnect& record) {
  Log.Info("Handling ClientDisconnect event", {{"instance", record.Dump()}, {"type", event.Type}});
  if (!IsCreation(event.Type)) return;
  pauseBeforeLookup();
  endSession(record.SessionID, record.Timestamp, "Ending session from ClientDisconnect", false);
}

void Handler::handleSessionEvent(const models::GenericEvent& event, const models::Session& record) {
  Log.Debug("Handling session event", {{"instance", record.Dump()}, {"type", event.Type}});
  if (event.Type != models::kInstanceDeletionEvent) return;
  pauseBeforeLookup();
  endSession(record.SessionID, event.TimeCreated, "Ending session from Session Delete", false);
}

void Handler::endSession(int32_t sessionID, const logging::Time& end, const char* message,
                         bool always) {
  auto session_lock = Cache->LockSession(sessionID);
  const citrix::Session entry = Cache->GetSession(sessionID);
  if (!entry.OrvaneSession && !always) return;

  // The end text goes only into the logged copy of the history.
  std::vector<std::string> history = entry.History;
  history.push_back(fmt::format("EndAt({})", end.String()));
  Log.Info(message, {{"History", DumpHistory(history)}, {"SessionID", sessionID}});
  if (entry.OrvaneSession) entry.OrvaneSession->EndAt(end);
  Cache->DeleteSession(sessionID);
}

citrix::Session Handler::followUpSession(int32_t sessionID, const logging::Time& start,
                                         const char* warning) {
  citrix::Session entry;
  Log.Warn(warning);
  auto registered = Registry->GetSessionFromRegistry(sessionID);
  if (!registered) {
    Log.Warn("Could not find session from registry",
             {{"SessionID", sessionID}, {"Error", registered.error().message}});
    entry.OrvaneSession = orvane()->CreateSessionAt(kFallbackClientAddress, start);
    entry.History.push_back(
        fmt::format("CreateSessionAt({}, {})", kFallbackClientAddress, start.String()));
    return entry;
  }

  const models::Session& record = *registered;
  Log.Info("Got session from registry", {{"Session", record.Dump()}});
  const std::string device =
      fmt::format("{}-{}-{}", record.Username, record.ClientName, record.SessionID);
  const std::string address = record.ClientIP.empty() ? kFallbackClientAddress : record.ClientIP;
  entry.OrvaneSession = orvane()->CreateSessionAtWithDeviceID(address, start, utils::Hash(device));
  entry.History.push_back(
      fmt::format("CreateSessionAtWithDeviceID({}, {}, {})", address, start.String(), device));
  if (!record.Username.empty() && captureUserData()) {
    Log.Info("Using username from registry", {{"Username", record.Username}});
    entry.OrvaneSession->IdentifyUser(record.Username);
    entry.History.push_back(fmt::format("IdentifyUser({})", record.Username));
  }
  return entry;
}

}  // namespace vantrel::citrix
