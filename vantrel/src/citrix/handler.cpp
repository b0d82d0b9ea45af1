#include "citrix/handler.h"

#include <utility>

#include <fmt/format.h>

#include "sdk/orvane_instance.h"
#include "utils/hash.h"
#include "utils/hostname.h"
#include "utils/parser.h"
#include "watch/worker_environment.h"

namespace vantrel::citrix {
namespace {

constexpr const char* kFallbackClientAddress = "127.0.0.1";
// The pool that records the events: a handful of threads, and room for the first poll of a
// large host (two events per session) before a poll's processing has to wait.
constexpr size_t kEventWorkers = 4;
constexpr size_t kQueuedEvents = 4096;
// How long an ended session is remembered to recognise its late events, and how many are.
constexpr std::chrono::minutes kRememberEnded{10};
constexpr size_t kMaxRememberedEnded = 4096;

std::string DumpEvent(const models::GenericEvent& event) {
  return fmt::format("{{TargetInstance:{} Type:{} TimeCreated:{}}}",
                     event.TargetInstance ? event.TargetInstance->Dump() : "<nil>", event.Type,
                     event.TimeCreated.String());
}

}  // namespace

bool IsCreation(const models::EventType& type) {
  return type == models::kInstanceCreationEvent || type == models::kInstanceModificationEvent;
}

logging::Time LaunchStart(const models::ClientStartup& record) {
  if (!record.WflcaTimestampRead) return record.Timestamp;
  if (!record.TimestampRead) return record.WflcaTimestamp;
  return record.WflcaTimestamp > record.Timestamp ? record.WflcaTimestamp : record.Timestamp;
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
      hostname_(environment.hostname.empty() ? utils::Hostname() : environment.hostname),
      tasks_(clock_, kEventWorkers, kQueuedEvents, watch::waitTime) {}

Handler::~Handler() = default;

std::shared_ptr<orvane::Orvane> Handler::orvane() const {
  return orvane_();
}

void Handler::later(int32_t sessionID, std::chrono::nanoseconds delay, std::function<void()> task) {
  tasks_.Submit(static_cast<uint32_t>(sessionID), clock_.Now() + delay, std::move(task));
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
  if (Log.Enabled(logging::Level::Debug)) {
    Log.Debug("Handling generic event", {{"SessionCache", Cache ? Cache->Size() : 0},
                                         {"TargetInstance", instance.Dump()},
                                         {"Event", DumpEvent(event)}});
  }
  const utils::Parser parser(Log, clock_);

  // Each bound is tested against the time read afresh; an instant on a bound is accepted.
  if (event.TimeCreated < clock_.Now() + OldEventTimeThreshold ||
      event.TimeCreated > clock_.Now() + FutureEventTimeThreshold) {
    Log.Warn("Received an invalid timestamp for the event, discarding it",
             {{"event", DumpEvent(event)}, {"TimeCreated", event.TimeCreated}});
    return {};
  }

  // Parsing happens here, on the watcher's task; the SDK calls on a worker of the pool.
  const std::string& cls = instance.Class;
  if (!orvane()) {
    // Start-up connects the SDK before any watcher starts, so this only guards against a
    // start-up that skipped it.
    Log.Error("No SDK to record the event on, discarding it", {{"Class", cls}});
    return {};
  }
  if (cls == "Citrix_Sessions") {
    handleSessionEvent(event, parser.ParseSession(instance));
  } else if (cls == "Citrix_Euem_RoundTrip") {
    handleRoundTrip(event, parser.ParseRoundTrip(instance));
  } else if (cls == "Citrix_Euem_ClientConnect") {
    handleClientConnect(event, parser.ParseClientConnect(instance));
  } else if (cls == "Citrix_Euem_ClientStartup") {
    handleClientStartup(event, parser.ParseClientStartup(instance));
  } else if (cls == "Citrix_Euem_ServerStartup") {
    handleServerStartup(event, parser.ParseServerStartup(instance));
  } else if (cls == "Citrix_Euem_ClientDisconnect") {
    handleClientDisconnect(event, parser.ParseClientDisconnect(instance));
  } else {
    Log.Warn("Got an unexpected class", {{"Class", cls}});
  }
  return {};
}

void Handler::handleClientConnect(const models::GenericEvent& event,
                                  const models::ClientConnect& connect) {
  if (IsCreation(event.Type)) {
    // The connect creates the session that the other events of its poll round record on, so
    // it goes at once.
    later(connect.SessionID, std::chrono::nanoseconds::zero(),
          [this, event, connect] { clientConnectCreated(event, connect); });
  } else if (event.Type == models::kInstanceDeletionEvent) {
    later(connect.SessionID, PauseBeforeLookup, [this, event, id = connect.SessionID] {
      endSession(id, event.TimeCreated, "Ending session from ClientConnect Delete", true);
    });
  }
}

void Handler::clientConnectCreated(const models::GenericEvent& event,
                                   const models::ClientConnect& connect) {
  Log.Info("Starting a new session", {{"clientConnect", connect.Dump()}, {"type", event.Type}});
  auto session_lock = Cache->LockSession(connect.SessionID);
  const logging::Time t0 = connect.Timestamp;
  // A connect after the end that its session waits for is a reconnect: a session of its own.
  if (auto end = pendingEnd(connect.SessionID); end && *end < t0) {
    finishEndLocked(connect.SessionID);
  }
  citrix::Session entry = Cache->GetSession(connect.SessionID);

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
    entry.History.push_back("LogonTimings()");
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

void Handler::handleClientDisconnect(const models::GenericEvent& event,
                                     const models::ClientDisconnect& record) {
  Log.Info("Handling ClientDisconnect event", {{"instance", record.Dump()}, {"type", event.Type}});
  if (!IsCreation(event.Type)) return;
  later(record.SessionID, PauseBeforeLookup, [this, id = record.SessionID, end = record.Timestamp] {
    endSession(id, end, "Ending session from ClientDisconnect", false);
  });
}

void Handler::handleSessionEvent(const models::GenericEvent& event, const models::Session& record) {
  Log.Debug("Handling session event", {{"instance", record.Dump()}, {"type", event.Type}});
  // Creations record nothing, so they are not queued at all.
  if (event.Type != models::kInstanceDeletionEvent) return;
  later(record.SessionID, PauseBeforeLookup, [this, id = record.SessionID, event] {
    endSession(id, event.TimeCreated, "Ending session from Session Delete", false);
  });
}

void Handler::endSession(int32_t sessionID, const logging::Time& end, const char* message,
                         bool always) {
  auto session_lock = Cache->LockSession(sessionID);
  const citrix::Session entry = Cache->GetSession(sessionID);
  const bool ending = pendingEnd(sessionID).has_value();
  if (!entry.OrvaneSession || ending) {
    // Nothing (more) to end: as for a session that is not cached.
    if (!always) return;
    citrix::History history;
    history.push_back(fmt::format("EndAt({})", end.String()));
    Log.Info(message, {{"History", history.Dump()}, {"SessionID", sessionID}});
    if (!ending) Cache->DeleteSession(sessionID);
    return;
  }
  {
    std::lock_guard lock(endsMutex_);
    pendingEnds_[sessionID] = PendingEnd{end, message, entry.OrvaneSession};
  }
  // The events of this poll round were all handed over before the next round begins, at the
  // next mark of the poll grid; the end comes before any event of that round.
  const logging::Time now = clock_.Now();
  later(sessionID, watch::TimeToNextTick(now), [this, sessionID] { finishEnd(sessionID); });
}

void Handler::finishEnd(int32_t sessionID) {
  auto session_lock = Cache->LockSession(sessionID);
  finishEndLocked(sessionID);
}

void Handler::finishEndLocked(int32_t sessionID) {
  PendingEnd pending;
  {
    std::lock_guard lock(endsMutex_);
    auto it = pendingEnds_.find(sessionID);
    if (it == pendingEnds_.end()) return;  // ended earlier, for a reconnect
    pending = std::move(it->second);
    pendingEnds_.erase(it);
  }
  const citrix::Session entry = Cache->GetSession(sessionID);
  const bool cached = entry.OrvaneSession == pending.session;
  // The end text goes only into the logged copy of the history.
  citrix::History history = cached ? entry.History : citrix::History();
  history.push_back(fmt::format("EndAt({})", pending.end.String()));
  Log.Info(pending.message, {{"History", history.Dump()}, {"SessionID", sessionID}});
  pending.session->EndAt(pending.end);
  if (cached) Cache->DeleteSession(sessionID);

  const logging::Time now = clock_.Now();
  std::lock_guard lock(endsMutex_);
  ended_[sessionID] = EndedSession{pending.end, now};
  // Forget what is too old to have late events, and keep the memory bounded however many
  // sessions end at once.
  std::erase_if(ended_,
                [&](const auto& item) { return now - item.second.endedAt > kRememberEnded; });
  while (ended_.size() > kMaxRememberedEnded) {
    auto oldest = std::min_element(ended_.begin(), ended_.end(), [](const auto& a, const auto& b) {
      return a.second.endedAt < b.second.endedAt;
    });
    ended_.erase(oldest);
  }
}

std::optional<logging::Time> Handler::pendingEnd(int32_t sessionID) {
  std::lock_guard lock(endsMutex_);
  auto it = pendingEnds_.find(sessionID);
  if (it == pendingEnds_.end()) return std::nullopt;
  return it->second.end;
}

std::optional<citrix::Session> Handler::sessionForEvent(int32_t sessionID,
                                                        const logging::Time& eventTime,
                                                        const logging::Time& start,
                                                        const char* warning) {
  // An event after the end its session waits for belongs to a later session.
  if (auto end = pendingEnd(sessionID); end && *end < eventTime) finishEndLocked(sessionID);
  citrix::Session entry = Cache->GetSession(sessionID);
  if (entry.OrvaneSession) return entry;

  std::optional<logging::Time> ended;
  {
    std::lock_guard lock(endsMutex_);
    if (auto it = ended_.find(sessionID); it != ended_.end()) ended = it->second.end;
  }
  if (ended && eventTime <= *ended) {
    // Its session has ended and cannot take it any more; a session of its own would make one
    // Citrix session two.
    ++lateEventsDropped_;
    Log.Debug("Dropping an event of a session that has already ended",
              {{"SessionID", sessionID}, {"Timestamp", eventTime}, {"SessionEnd", *ended}});
    return std::nullopt;
  }
  return followUpSession(sessionID, start, warning);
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
