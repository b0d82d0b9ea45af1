/*
 * Turns a poll round's WMI events into SDK sessions, actions and traced requests. HandleRound
 * parses the events into steps, groups them by session id and runs one task per session; within a
 * task, order settles the sequence and record passes each step to the method for its kind. Those
 * methods take a copy of the session's entry from Cache, change it and store it back, or delete it
 * when the session ends. The ends are remembered in ended_, shared by the tasks under endedMutex_,
 * so that host-timed events arriving afterwards can be dropped.
 */
#include "citrix/handler.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "sdk/orvane_instance.h"
#include "utils/hash.h"
#include "utils/hostname.h"
#include "utils/parser.h"
#include "utils/text.h"

namespace vantrel::citrix {
namespace {

using Millis = std::chrono::milliseconds;

// Stands in when the registry knows no such session, or knows it without a client address.
constexpr const char* kFallbackClientAddress = "127.0.0.1";
// The workers that record the sessions of a round side by side: the poll rounds' thread and three
// of their own.
constexpr size_t kEventWorkers = 4;
// How long an ended session is remembered to recognise its late events, and how many are.
constexpr std::chrono::minutes kRememberEnded{10};
constexpr size_t kMaxRememberedEnded = 4096;

// An event without an instance prints "<nil>" in its place, so LoggingHandler can log such an
// event too.
std::string DumpEvent(const models::GenericEvent& event) {
  return fmt::format("{{TargetInstance:{} Type:{} TimeCreated:{}}}",
                     event.TargetInstance ? event.TargetInstance->Dump() : "<nil>", event.Type,
                     event.TimeCreated.String());
}

// The length is counted from the launch's start, not from the end of the phase before it.
struct Phase {
  const char* name;
  int32_t millis;
};

// Every child starts at the launch's start; children are not chained.
void RecordPhases(orvane::Action& launch, const logging::Time& start,
                  std::initializer_list<Phase> phases) {
  // With a start of 10:00:00.000 and phases of 200 and 500 ms, the children end at .200 and .500
  // and overlap; their lengths do not add up to the launch.
  for (const Phase& phase : phases) {
    auto child = launch.EnterActionAt(phase.name, start);
    child->LeaveActionAt(start + Millis(phase.millis));
  }
}

// Values go out as strings, so callers convert numbers, flags and times first; all of them carry
// the same instant.
void ReportValues(orvane::Action& action, const logging::Time& at,
                  std::initializer_list<std::pair<const char*, std::string>> values) {
  for (const auto& [name, value] : values)
    action.ReportValueAt(name, orvane::Value(value), at);
}

// Two names of the holder of a session that both are known and differ (Windows ignores case).
bool Differ(const std::string& a, const std::string& b) {
  // "ANNA" and "anna" are one holder, and an empty name differs from nobody, so an event that
  // lacks a name cannot end a session by itself.
  return !a.empty() && !b.empty() && !utils::EqualFold(a, b);
}

// The user a session-list instance names, if it names one.
std::string ListedUser(const models::GenericInstance& instance) {
  // Property names are compared without regard to case, and the first match is returned even if
  // its value is empty, which Differ then treats as unknown.
  for (const auto& [name, value] : instance.StringProperties) {
    if (utils::EqualFold(name, "UserName")) return value;
  }
  return {};
}

}  // namespace

// A modified instance counts as a new one, so a changed record goes through the same steps as a
// created one. A deletion, or a type not listed here, gives false.
bool IsCreation(const models::EventType& type) {
  return type == models::kInstanceCreationEvent || type == models::kInstanceModificationEvent;
}

// Picks the later of the two times when both were read, otherwise the one that was, and Timestamp
// when neither was. With WflcaTimestamp 10:00:05 and Timestamp 10:00:02 the launch starts at
// 10:00:05.
logging::Time LaunchStart(const models::ClientStartup& record) {
  if (!record.WflcaTimestampRead) return record.Timestamp;
  if (!record.TimestampRead) return record.WflcaTimestamp;
  return record.WflcaTimestamp > record.Timestamp ? record.WflcaTimestamp : record.Timestamp;
}

// The environment's clock is dereferenced here and must not be null. An empty orvane or hostname
// is replaced by sdk::Orvane and utils::Hostname().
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
      workers_(kEventWorkers) {}

// Touches neither the cache nor the SDK, and returns a default Status whatever the event holds.
Status Handler::LoggingHandler(const models::GenericEvent& event) {
  Log.Info("Received generic event",
           {{"method", "LoggingHandler"},
            {"event", DumpEvent(event)},
            {"targetInstance", event.TargetInstance ? event.TargetInstance->Dump() : "<nil>"}});
  return {};
}

// All events are parsed before any is recorded, because order needs a session's whole round at
// once. Sessions run side by side, but the steps of one session stay in one task, in sequence;
// that keeps two steps of a round from overwriting each other's copy of the same cache entry.
void Handler::HandleRound(const std::vector<models::GenericEvent>& events) {
  std::map<int32_t, std::vector<Step>> sessions;
  for (const models::GenericEvent& event : events) {
    // Steps are appended in the round's order, which the stable sorts in order fall back on when
    // everything else is equal.
    if (std::optional<Step> step = parse(event)) sessions[step->sessionID].push_back(*step);
  }
  std::vector<std::function<void()>> tasks;
  tasks.reserve(sessions.size());
  for (auto& [id, steps] : sessions) {
    tasks.emplace_back([this, id = id, steps = std::move(steps)]() mutable {
      // The session as it stood before the round. Keeping this copy for the whole loop also keeps
      // its SDK object alive, so the pointer given to record cannot come to equal that of a
      // session created later in the round.
      const citrix::Session open = Cache->GetSession(id);
      for (const Step& step : order(std::move(steps), open.User))
        record(step, open.OrvaneSession.get());
    });
  }
  workers_.RunAll(std::move(tasks));
}

// Works in three passes: it moves the end of a taken-over session to where the next holder
// arrives, adds a UserChanged end where one user's connect follows another's without an end
// between, and then places the steps into the parts that the ends cut the round into. The result
// holds copies; SessionListed steps serve the first pass and are left out.
std::vector<Handler::Step> Handler::order(std::vector<Step> steps, const std::string& openUser) {
  // Whether an event of host time `t` comes after the end `end`.
  const auto after = [](const Step& end, const logging::Time& t) {
    // An ordinary end at 10:05 comes after an event of 10:05, which still belongs to the ending
    // session. With beforeItsTime set, the same end comes first and the event belongs to the next
    // one.
    return end.at < t || (end.at == t && end.beforeItsTime);
  };
  const auto byTime = [](const Step* a, const Step* b) { return a->at < b->at; };

  // These lists point into `steps`, so that vector must not grow or be reordered from here on.
  std::vector<Step*> connects;
  std::vector<const Step*> listed;
  for (Step& step : steps) {
    if (step.kind == Kind::Connect) connects.push_back(&step);
    if (step.kind == Kind::SessionListed) listed.push_back(&step);
  }
  std::stable_sort(connects.begin(), connects.end(), byTime);

  // A session-list instance replaced by one of another user or client: its session ends before
  // the round's first connect of someone else (at that connect's time), or at the round's time.
  for (Step& gone : steps) {
    if (gone.kind != Kind::SessionGone) continue;
    const auto otherHolder = [&](const Step& s) {
      return Differ(s.user, gone.user) || Differ(s.client, gone.client);
    };
    // Without a listed instance of another user or client this is a plain deletion: it keeps its
    // time, and its end stays on record for late events.
    if (std::none_of(listed.begin(), listed.end(), [&](const Step* s) { return otherHolder(*s); }))
      continue;
    gone.takenOver = true;
    const auto first = std::find_if(connects.begin(), connects.end(),
                                    [&](const Step* c) { return otherHolder(*c); });
    // The end moves only backwards. If the round's time is 10:00:30 and the new holder connected
    // at 10:00:12, the old session ends just before 10:00:12; left at 10:00:30, it would take in
    // the new holder's login. A connect later than the round's time leaves the end where it is.
    if (first != connects.end() && (*first)->at <= gone.at) {
      gone.at = (*first)->at;
      gone.beforeItsTime = true;
    }
  }

  const auto isEnd = [](Kind kind) {
    return kind == Kind::Disconnect || kind == Kind::ConnectGone || kind == Kind::SessionGone ||
           kind == Kind::UserChanged;
  };
  // At equal times the ends that fall before their time come first, then the declaration order of
  // Kind decides, so the sequence does not depend on how the events arrived.
  const auto sortEnds = [&](std::vector<Step*>& ends) {
    std::stable_sort(ends.begin(), ends.end(), [&](const Step* a, const Step* b) {
      if (a->at != b->at) return a->at < b->at;
      if (a->beforeItsTime != b->beforeItsTime) return a->beforeItsTime;
      return a->kind < b->kind;
    });
  };
  std::vector<Step*> ends;
  for (Step& step : steps) {
    if (isEnd(step.kind)) ends.push_back(&step);
  }
  sortEnds(ends);

  // A connect of another user than the one who holds the session ends it just before the
  // connect; an end leaves the id to nobody.
  std::vector<Step> changes;
  // Empty when no session is open or its user is unknown; Differ then holds for no connect, and
  // the first one adds no end.
  std::string holder = openUser;
  size_t passed = 0;
  for (const Step* connect : connects) {
    // Both lists are sorted by time, so `passed` only moves forward and each end is looked at once
    // for all connects together.
    for (; passed < ends.size() && after(*ends[passed], connect->at); ++passed)
      holder.clear();
    // If the holder is anna and bob connects at 10:05 with no end in between, an end at 10:05
    // marked beforeItsTime is added. It closes anna's part, and bob's connect at the same instant
    // falls into the next one.
    if (Differ(holder, connect->user)) {
      Step change{connect->at, Kind::UserChanged, connect->sessionID, {}, {}, {}, {}, {}};
      change.beforeItsTime = true;
      change.takenOver = true;
      changes.push_back(std::move(change));
    }
    // A connect without a user name leaves the known holder in place, so the following connect is
    // still compared with that user.
    if (!connect->user.empty()) holder = connect->user;
  }
  // Pointers are taken only now that `changes` is complete; a push_back could have moved its
  // elements and left earlier pointers dangling.
  for (Step& change : changes)
    ends.push_back(&change);
  sortEnds(ends);

  // Each step's place: the part between two ends it falls in, then connects first, launches,
  // and the host-timed events by their times; each end closes its part.
  const auto partOf = [&](const logging::Time& t) {
    // The part is the number of ends that precede the time. With a beforeItsTime end at 10:05 and
    // an ordinary one at 10:20, an event of 10:04 gets part 0, those of 10:05 and 10:20 get part
    // 1, and one of 10:21 gets part 2. The end at index i closes part i, which works only because
    // `ends` is sorted.
    return static_cast<size_t>(
        std::count_if(ends.begin(), ends.end(), [&](const Step* end) { return after(*end, t); }));
  };
  // A launch's time is not on the host's clock, as clientStartup tells sessionForEvent, so it
  // cannot be compared with the ends. Launches go to the part of the round's last connect, or to
  // the first part when there is none.
  const size_t launchPart = connects.empty() ? 0 : partOf(connects.back()->at);
  struct Placed {
    size_t part;
    int rank;  // connect, launch, host-timed event, end
    const Step* step;
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < ends.size(); ++i)
    placed.push_back({i, 3, ends[i]});
  for (const Step& step : steps) {
    if (isEnd(step.kind) || step.kind == Kind::SessionListed) continue;
    if (step.kind == Kind::ClientStartup) {
      placed.push_back({launchPart, 1, &step});
    } else {
      placed.push_back({partOf(step.at), step.kind == Kind::Connect ? 0 : 2, &step});
    }
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.part != b.part) return a.part < b.part;
    // The connect ranks first so that the session is open before the part's other steps; a launch
    // placed ahead of it would find none and open a follow-up session.
    if (a.rank != b.rank) return a.rank < b.rank;
    // Launches keep the round's order; ends are in order already.
    if (a.rank == 1 || a.rank == 3) return false;
    if (a.step->at != b.step->at) return a.step->at < b.step->at;
    return a.step->kind < b.step->kind;
  });
  std::vector<Step> ordered;
  ordered.reserve(placed.size());
  for (const Placed& p : placed)
    ordered.push_back(*p.step);
  return ordered;
}

// An empty result means there is nothing to record: no instance, a time outside the accepted
// window, no SDK, an unknown class, or an event type that the class does not use.
std::optional<Handler::Step> Handler::parse(const models::GenericEvent& event) {
  if (!event.TargetInstance) return std::nullopt;
  const models::GenericInstance& instance = *event.TargetInstance;
  // The dumps are built only when debug entries are wanted, as this runs for every event of a
  // round.
  if (Log.Enabled(logging::Level::Debug)) {
    Log.Debug("Handling generic event", {{"SessionCache", Cache ? Cache->Size() : 0},
                                         {"TargetInstance", instance.Dump()},
                                         {"Event", DumpEvent(event)}});
  }
  // Each bound is tested against the time read afresh; an instant on a bound is accepted.
  if (event.TimeCreated < clock_.Now() + kOldEventTimeThreshold ||
      event.TimeCreated > clock_.Now() + kFutureEventTimeThreshold) {
    Log.Warn("Received an invalid timestamp for the event, discarding it",
             {{"event", DumpEvent(event)}, {"TimeCreated", event.TimeCreated}});
    return std::nullopt;
  }
  const std::string& cls = instance.Class;
  if (!orvane()) {
    // Start-up connects the SDK before the first round, so this only guards against a start-up
    // that skipped it.
    Log.Error("No SDK to record the event on, discarding it", {{"Class", cls}});
    return std::nullopt;
  }

  const utils::Parser parser(Log, clock_);
  const bool created = IsCreation(event.Type);
  const bool deleted = event.Type == models::kInstanceDeletionEvent;
  if (cls == "Citrix_Sessions") {
    const models::Session record = parser.ParseSession(instance);
    Log.Debug("Handling session event", {{"instance", record.Dump()}, {"type", event.Type}});
    // Both kinds carry the user and the client, which order compares to find out whether a
    // vanished instance was replaced by someone else's. The record stays empty, since the id and
    // the time are all that an end needs.
    if (deleted || created) {
      return Step{event.TimeCreated,
                  deleted ? Kind::SessionGone : Kind::SessionListed,
                  record.SessionID,
                  event.Type,
                  {},
                  ListedUser(instance),
                  record.ClientName,
                  {}};
    }
  } else if (cls == "Citrix_Euem_RoundTrip") {
    models::RoundTrip record = parser.ParseRoundTrip(instance);
    if (Log.Enabled(logging::Level::Debug)) {
      Log.Debug("Handling round trip event", {{"instance", record.Dump()}, {"type", event.Type}});
    }
    // A deleted round trip carries no new measurement and yields no step.
    if (created)
      return Step{
          record.Timestamp, Kind::RoundTrip, record.SessionID, event.Type, {}, {}, {}, record};
  } else if (cls == "Citrix_Euem_ClientConnect") {
    models::ClientConnect record = parser.ParseClientConnect(instance);
    if (created) {
      // The instance's hash travels with the step and ends up in the cache entry, so that a later
      // deletion can be matched to the login it belongs to.
      return Step{record.Timestamp, Kind::Connect,   record.SessionID,         event.Type,
                  instance.Hash(),  record.UserName, record.ClientMachineName, record};
    }
    if (deleted) {
      // The session ends at the event's time; the record's own Timestamp is the moment of the
      // connect.
      return Step{event.TimeCreated,
                  Kind::ConnectGone,
                  record.SessionID,
                  event.Type,
                  instance.Hash(),
                  {},
                  {},
                  {}};
    }
  } else if (cls == "Citrix_Euem_ClientStartup") {
    models::ClientStartup record = parser.ParseClientStartup(instance);
    if (!created) return std::nullopt;
    Log.Info("Starting a new action", {{"clientStartup", record.Dump()}});
    // order does not place launches by this time, and clientStartup computes it again from the
    // record.
    return Step{
        LaunchStart(record), Kind::ClientStartup, record.SessionID, event.Type, {}, {}, {}, record};
  } else if (cls == "Citrix_Euem_ServerStartup") {
    models::ServerStartup record = parser.ParseServerStartup(instance);
    Log.Debug("Handling server startup event", {{"instance", record.Dump()}, {"type", event.Type}});
    if (!created) return std::nullopt;
    Log.Info("Starting a new action", {{"ServerStartup", record.Dump()}});
    return Step{
        record.Timestamp, Kind::ServerStartup, record.SessionID, event.Type, {}, {}, {}, record};
  } else if (cls == "Citrix_Euem_ClientDisconnect") {
    const models::ClientDisconnect record = parser.ParseClientDisconnect(instance);
    Log.Info("Handling ClientDisconnect event",
             {{"instance", record.Dump()}, {"type", event.Type}});
    if (created) {
      // A new ClientDisconnect instance is what marks the end, at the time it records; its later
      // deletion means nothing for the session.
      return Step{record.Timestamp, Kind::Disconnect, record.SessionID, event.Type, {}, {}, {}, {}};
    }
  } else {
    Log.Warn("Got an unexpected class", {{"Class", cls}});
  }
  return std::nullopt;
}

// std::get throws if the record does not match the kind, so each kind that parse creates with a
// case here that reads a record must have it filled. The ends carry none, and ConnectGone is the
// one that is logged even when no session is open.
void Handler::record(const Step& step, const orvane::Session* openBefore) {
  switch (step.kind) {
    case Kind::Connect:
      return connect(std::get<models::ClientConnect>(step.record), step);
    case Kind::ClientStartup:
      return clientStartup(std::get<models::ClientStartup>(step.record));
    case Kind::ServerStartup:
      return serverStartup(std::get<models::ServerStartup>(step.record));
    case Kind::RoundTrip:
      return roundTrip(std::get<models::RoundTrip>(step.record));
    case Kind::Disconnect:
      return endSession(step, openBefore, "Ending session from ClientDisconnect", false);
    case Kind::ConnectGone:
      return endSession(step, openBefore, "Ending session from ClientConnect Delete", true);
    case Kind::SessionGone:
      return endSession(step, openBefore, "Ending session from Session Delete", false);
    case Kind::UserChanged:
      return endSession(step, openBefore, "Ending session from ClientConnect of another user",
                        false);
    // order has already taken these out.
    case Kind::SessionListed:
      return;
  }
}

void Handler::connect(const models::ClientConnect& connect, const Step& step) {
  Log.Info("Starting a new session", {{"clientConnect", connect.Dump()}, {"type", step.type}});
  const logging::Time t0 = connect.Timestamp;
  citrix::Session entry = Cache->GetSession(connect.SessionID);
  // An open session is reused, so a repeated connect of the same user adds another login to it.
  // Another known user's session has been ended by a step placed before this one.
  if (!entry.OrvaneSession) {
    const std::string device =
        fmt::format("{}-{}-{}", connect.UserName, connect.InstanceId, connect.SessionID);
    // The SDK gets a hash of the joined text: anna, instance 12 and session 3 give "anna-12-3"
    // before hashing.
    entry.OrvaneSession =
        orvane()->CreateSessionAtWithDeviceID(connect.ClientMachineIP, t0, utils::Hash(device));
    entry.History.push_back(fmt::format("CreateSessionAtWithDeviceID({}, {}, {})",
                                        connect.ClientMachineIP, t0.String(), device));
  }
  orvane::Session& session = *entry.OrvaneSession;

  auto login = session.EnterActionAt("Citrix login", t0);
  logging::Time loginEnd = t0;

  auto timings = Registry->GetLogonTimingForSessionID(connect.SessionID);
  // Without timings loginEnd stays at t0, so the login is still reported, with no length and no
  // phases.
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
    // With t0 at 10:00:00 and durations of 2, 1, 0.5 and 3 seconds, the phases end at 2, 3, 3.5
    // and 6.5 seconds, and the login ends with the last one at 10:00:06.5.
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
  ReportValues(
      *login, t0,
      {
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
      });
  login->LeaveActionAt(loginEnd);

  if (captureUserData()) {
    std::string user = connect.UserName;
    // The name from the registry goes to IdentifyUser alone; the cache entry keeps only what a
    // connect itself named.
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

  // Kept whatever captureUserData() says, because HandleRound passes it to order as the id's
  // holder in the next round. An empty name leaves the earlier one standing.
  if (!connect.UserName.empty()) entry.User = connect.UserName;
  // The latest login replaces the earlier hash, so deleting an older connect instance no longer
  // ends this session.
  entry.Connect = step.instance;
  // `entry` is a copy, so nothing set above reaches later steps until it is stored here.
  Cache->AddSession(connect.SessionID, std::move(entry));
}

void Handler::endSession(const Step& step, const orvane::Session* openBefore, const char* message,
                         bool always) {
  const int32_t sessionID = step.sessionID;
  const logging::Time& end = step.at;
  citrix::Session entry = Cache->GetSession(sessionID);
  // A session opened in this round, or one another connect has logged in on since, is not the
  // deleted instance's: for the deletion, its own session has already ended.
  const bool ownEntry =
      step.kind == Kind::Disconnect || step.kind == Kind::UserChanged ||
      (entry.OrvaneSession.get() == openBefore &&
       (step.kind != Kind::ConnectGone || entry.Connect.empty() || entry.Connect == step.instance));
  // Suppose anna's disconnect and bob's connect were recorded in this round before the deletion of
  // anna's instance: the entry now holds bob's session, not `openBefore`. Emptying the copy leaves
  // bob's session open and cached. A disconnect or a change of user skips this test and ends
  // whatever is open.
  if (!ownEntry) entry = {};
  if (!entry.OrvaneSession && !always) return;
  // The end text goes only into the logged copy of the history.
  citrix::History history = entry.History;
  history.push_back(fmt::format("EndAt({})", end.String()));
  Log.Info(message, {{"History", history.Dump()}, {"SessionID", sessionID}});
  // The entry goes first, so a later step for this id finds no session; the copy in `entry` keeps
  // the SDK object usable for EndAt.
  if (ownEntry) Cache->DeleteSession(sessionID);
  if (!entry.OrvaneSession) return;
  entry.OrvaneSession->EndAt(end);

  const logging::Time now = clock_.Now();
  // Tasks of other sessions use ended_ at the same time. The lock is taken after EndAt, so no SDK
  // call is made while holding it.
  std::lock_guard lock(endedMutex_);
  // Events that come later belong to the user who took the id over: none of them is late.
  if (step.takenOver) {
    // This also drops an end remembered from before, against which the new holder's events would
    // otherwise be measured.
    ended_.erase(sessionID);
    return;
  }
  // Two times are kept: `end` is compared with the times of late events, while `now`, the agent's
  // clock, decides when the entry is forgotten.
  ended_[sessionID] = EndedSession{end, now};
  // Forget what is too old to have late events, and keep the memory bounded however many
  // sessions end at once.
  std::erase_if(ended_,
                [&](const auto& item) { return now - item.second.endedAt > kRememberEnded; });
  // A call adds one entry at most, so one removal restores the limit: the 4097th entry pushes out
  // the one that ended longest ago.
  while (ended_.size() > kMaxRememberedEnded) {
    auto oldest = std::min_element(ended_.begin(), ended_.end(), [](const auto& a, const auto& b) {
      return a.second.endedAt < b.second.endedAt;
    });
    ended_.erase(oldest);
  }
}

// Gives the open session, or a new follow-up session, or nothing when the event is late and must
// be dropped. The caller stores the entry it gets, since a follow-up session is not in the cache
// yet.
std::optional<citrix::Session> Handler::sessionForEvent(int32_t sessionID,
                                                        const logging::Time& eventTime,
                                                        bool hostClock, const char* warning) {
  citrix::Session entry = Cache->GetSession(sessionID);
  if (entry.OrvaneSession) return entry;
  // A time from the client's clock says nothing about whether it precedes the host's end, so such
  // events are not tested for lateness.
  if (!hostClock) return followUpSession(sessionID, eventTime, warning);

  // The end is copied out so that the lock is released before the registry and the SDK are called.
  std::optional<logging::Time> ended;
  {
    std::lock_guard lock(endedMutex_);
    if (auto it = ended_.find(sessionID); it != ended_.end()) ended = it->second.end;
  }
  // With an end at 10:20:00, round trips of 10:19:58 and 10:20:00 are dropped and one of 10:20:01
  // opens a follow-up session. Within a round, order already puts such events ahead of an ordinary
  // end, so this mainly meets events that a later round brings.
  if (ended && eventTime <= *ended) {
    // Its session has ended and cannot take it any more; a session of its own would make one
    // Citrix session two.
    ++lateEventsDropped_;
    Log.Debug("Dropping an event of a session that has already ended",
              {{"SessionID", sessionID}, {"Timestamp", eventTime}, {"SessionEnd", *ended}});
    return std::nullopt;
  }
  return followUpSession(sessionID, eventTime, warning);
}

// The entry gets neither User nor Connect. In a later round order therefore sees no holder, and
// the next connect joins this session instead of ending it.
citrix::Session Handler::followUpSession(int32_t sessionID, const logging::Time& start,
                                         const char* warning) {
  citrix::Session entry;
  Log.Warn(warning);
  auto registered = Registry->GetSessionFromRegistry(sessionID);
  // With no registry record there is no name to build a device id from or to identify, so the
  // session gets the fallback address and a start time only.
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

// Launch timing: one action per client or server startup, with one child per launch phase.

void Handler::clientStartup(const models::ClientStartup& record) {
  const logging::Time start = LaunchStart(record);
  std::optional<citrix::Session> found =
      sessionForEvent(record.SessionID, start, /*hostClock=*/false,
                      "Received a Client Startup event but could not get the orvane "
                      "session. Starting a new session");
  // With hostClock false the lateness test is skipped, so a session is found or created here in
  // any case.
  if (!found) return;
  citrix::Session& entry = *found;

  auto launch = entry.OrvaneSession->EnterActionAt(
      fmt::format("Client Startup - {}", record.ApplicationName), start);
  entry.History.push_back(
      fmt::format("EnterActionAt({}, {})", record.ApplicationName, start.String()));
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
  // SCD sets the length of the whole launch, independently of the children: 4200 ends the action
  // 4.2 seconds after its start even if a phase ends later.
  launch->LeaveActionAt(start + Millis(record.SCD));
  // Storing the entry is what lets the next event find a follow-up session; otherwise each one
  // would open its own.
  Cache->AddSession(record.SessionID, std::move(entry));
}

void Handler::serverStartup(const models::ServerStartup& record) {
  const logging::Time start = record.Timestamp;
  std::optional<citrix::Session> found =
      sessionForEvent(record.SessionID, start, /*hostClock=*/true,
                      "Received a ServerStartup event but could not get the orvane "
                      "session. Starting a new session");
  // The startup came late for a session that has ended; nothing is recorded and the cache stays as
  // it is.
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
  ReportValues(*launch, start,
               {
                   {"InstanceId", record.InstanceId},
                   {"ProcessId", record.ProcessId},
                   {"Timestamp", record.Timestamp.String()},
                   {"EndTime", record.EndTime.String()},
                   {"StartTime", record.StartTime.String()},
                   {"SessionID", std::to_string(record.SessionID)},
               });
  // The length comes from SSSD alone; the record's StartTime and EndTime are reported as values
  // and play no part in it.
  launch->LeaveActionAt(start + Millis(record.SSSD));
  Cache->AddSession(record.SessionID, std::move(entry));
}

// Latency reporting: each round trip becomes two actions, each holding one traced web request
// whose duration is the measured time. No request is ever sent to their URLs.

void Handler::roundTrip(const models::RoundTrip& record) {
  const logging::Time start = record.Timestamp;
  std::optional<citrix::Session> found =
      sessionForEvent(record.SessionID, start, /*hostClock=*/true,
                      "Received a RoundTrip event but could not get the orvane session. "
                      "Starting a new session");
  if (!found) return;
  citrix::Session& entry = *found;

  const std::string icaURL = fmt::format("http://{}:9001/ica_latency", hostname_);
  // The callback runs inside the call, so capturing locals by reference is sound. The second call
  // passes none because this entry already holds the network latency.
  reportLatency(entry, "ICA Latency Measurement", icaURL, start, record.RoundtripTime, record, [&] {
    Log.Info("Reporting ICA Latency", {{"RoundTrip", record.RoundtripTime},
                                       {"Input", record.InputBandwidthUsed},
                                       {"Output", record.OutputBandwidthUsed},
                                       {"URL", icaURL},
                                       {"Timestamp", start},
                                       {"NetworkLatency", record.NetworkLatency}});
  });
  // Both actions begin at the same instant and carry the same byte figures: a round trip of 80 ms
  // and a network latency of 35 ms end 80 and 35 ms after it, side by side.
  reportLatency(entry, "Network Latency Measurement",
                fmt::format("http://{}:9001/network_latency", hostname_), start,
                record.NetworkLatency, record);
  Cache->AddSession(record.SessionID, std::move(entry));
}

// `entry` must hold an open session, which sessionForEvent ensures. The action and its request
// share start and end, so both show the measured time.
void Handler::reportLatency(citrix::Session& entry, const char* actionName, const std::string& url,
                            const logging::Time& start, int32_t durationMs,
                            const models::RoundTrip& record,
                            const std::function<void()>& logBeforeTracing) {
  const logging::Time end = start + Millis(durationMs);
  auto action = entry.OrvaneSession->EnterActionAt(actionName, start);
  action->ReportValueAt("Hostname", orvane::Value(hostname_), start);
  if (logBeforeTracing) logBeforeTracing();
  auto tracer = action->TraceWebRequestAt(url, start);
  // Input bandwidth is entered as bytes sent and output bandwidth as bytes received, with the
  // figures passed on unconverted.
  tracer->SetBytesSent(record.InputBandwidthUsed);
  tracer->SetBytesReceived(record.OutputBandwidthUsed);
  // The HTTP status is fixed at 200, since there is no response to take one from.
  tracer->StopAt(200, end);
  action->LeaveActionAt(end);
  entry.History.push_back(fmt::format("TraceWebRequestAt({}, {})", url, start.String()));
}

}  // namespace vantrel::citrix
