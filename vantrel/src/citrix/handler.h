#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "citrix/session_cache.h"
#include "common/expected.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "models/client_connect.h"
#include "models/client_startup.h"
#include "models/config.h"
#include "models/generic_instance.h"
#include "models/round_trip.h"
#include "models/server_startup.h"
#include "orvane/orvane.h"
#include "registry/registry.h"
#include "watch/worker_pool.h"

namespace vantrel::citrix {

// Oldest and latest accepted event times, relative to now.
inline constexpr std::chrono::hours kOldEventTimeThreshold{-24};
inline constexpr std::chrono::hours kFutureEventTimeThreshold{24};

// What the handler takes from its surroundings besides its fields; tests replace it.
struct HandlerEnvironment {
  logging::Clock* clock = &logging::Clock::System();
  // The process-wide SDK object by default.
  std::function<std::shared_ptr<orvane::Orvane>()> orvane;
  // The name of the machine the agent runs on; read once when empty.
  std::string hostname;
};

// Turns the events of the poll rounds into the life of SDK sessions. One object serves all
// watched classes of a mode; its fields are set at start-up and only read afterwards.
//
// A round's events are recorded per Citrix session. The session's ends (a disconnect, the
// deletion of its connect or session-list instance) cut the round into parts by the times the
// host gives them; within a part a connect comes first, so that the session it opens (or logs in
// on again) takes the part's launches, server startups and round trips, and the host-timed ones
// follow in the order of their times. A launch carries the client's clock, which is never
// compared with the host's: it goes with the round's last connect, or, in a round without one,
// with the session that was open when the round began. So an end ends the session between what
// came before and after it: a later connect opens a session of its own (a reconnect), a later
// server startup or round trip a follow-up session. A host-timed event of a later round that is
// not later than the end of its session is dropped and counted.
// A deleted instance was seen in an earlier round, so its deletion ends only the session that
// was open when the round began, and a connect's only while its login is the session's last.
// A Citrix session id that another user takes over starts anew: when its session-list instance
// is replaced by one of another user or client, or a connect comes for another user than the
// open session's, the open session ends just before the new user's connect.
// Different sessions are recorded side by side on a small pool; one session's events never are.
class Handler {
 public:
  using Environment = HandlerEnvironment;

  Handler(logging::Logger& log, std::shared_ptr<citrix::SessionCache> cache,
          std::shared_ptr<registry::Registry> registry,
          std::shared_ptr<const models::Config> config, Environment environment = {});

  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Checks each event's time, parses its instance and records the round on the SDK; returns
  // when all of it is recorded. Events that record nothing are only logged.
  void HandleRound(const std::vector<models::GenericEvent>& events);
  // Only logs the event.
  Status LoggingHandler(const models::GenericEvent& event);

  // Events of a Citrix session that had already been ended when they came, and that were
  // dropped rather than recorded on a new SDK session of their own.
  uint64_t LateEventsDropped() const { return lateEventsDropped_.load(); }

  logging::Logger& Log;
  std::shared_ptr<citrix::SessionCache> Cache;
  std::shared_ptr<registry::Registry> Registry;
  std::shared_ptr<const models::Config> Config;

 private:
  // What an event does to its session; among events of the same time, in this order.
  enum class Kind {
    Connect,
    ClientStartup,
    ServerStartup,
    RoundTrip,
    UserChanged,  // made by the ordering: a connect of another user ends the session before it
    Disconnect,
    ConnectGone,
    SessionGone,
    SessionListed  // a session-list instance appeared: tells who holds the session now
  };
  // One event of a round, parsed.
  struct Step {
    logging::Time at;  // the instance's time; for an end, the time it ends its session at
    Kind kind;
    int32_t sessionID;
    std::string type;      // the event's type
    std::string instance;  // identity of a connect's instance
    // Who holds the session as far as the event tells (connects and session-list instances).
    std::string user;
    std::string client;
    std::variant<std::monostate, models::ClientConnect, models::ClientStartup,
                 models::ServerStartup, models::RoundTrip>
        record;
    // For an end: it comes before the events of its own time rather than after them.
    bool beforeItsTime = false;
    // For an end: the session ends because another user takes its id over.
    bool takenOver = false;
  };
  // What is remembered of an ended session, to recognise its late events.
  struct EndedSession {
    logging::Time end;
    logging::Time endedAt;  // clock time of the end, for forgetting it
  };

  // The step an event stands for, if any; logs what it sees.
  std::optional<Step> parse(const models::GenericEvent& event);
  // The order in which one session's steps of a round are recorded (see the class comment).
  // `openUser` is the user of the session open when the round began.
  static std::vector<Step> order(std::vector<Step> steps, const std::string& openUser);
  // `openBefore` is the session's SDK session when the round began, if any.
  void record(const Step& step, const orvane::Session* openBefore);

  void connect(const models::ClientConnect& connect, const Step& step);
  // Ends the cached session at the step's time if the step is its end; `always` logs even when
  // there is none.
  void endSession(const Step& step, const orvane::Session* openBefore, const char* message,
                  bool always);
  void clientStartup(const models::ClientStartup& record);
  void serverStartup(const models::ServerStartup& record);
  void roundTrip(const models::RoundTrip& record);

  // The entry on which to record an event of `sessionID` that happened at `eventTime`: the
  // cached one; a new one by the follow-up rules (`warning`) when none is cached; or nothing
  // when the event is not later than the end of its ended session (dropped and counted). Only a
  // time from the host's clock (`hostClock`) is compared with the end.
  std::optional<citrix::Session> sessionForEvent(int32_t sessionID, const logging::Time& eventTime,
                                                 bool hostClock, const char* warning);
  // A new SDK session for an event whose session is not cached, made from the registry data
  // of the session where there are some.
  citrix::Session followUpSession(int32_t sessionID, const logging::Time& start,
                                  const char* warning);
  // Records one measurement of a round trip: an action holding one traced web request.
  // `logBeforeTracing` is written once the action was entered and its value reported.
  void reportLatency(citrix::Session& entry, const char* actionName, const std::string& url,
                     const logging::Time& start, int32_t durationMs,
                     const models::RoundTrip& record,
                     const std::function<void()>& logBeforeTracing = nullptr);

  bool captureUserData() const { return Config && Config->CaptureUserData; }
  std::shared_ptr<orvane::Orvane> orvane() const { return orvane_(); }

  logging::Clock& clock_;
  std::function<std::shared_ptr<orvane::Orvane>()> orvane_;
  std::string hostname_;
  std::mutex endedMutex_;
  std::map<int32_t, EndedSession> ended_;
  std::atomic<uint64_t> lateEventsDropped_{0};
  watch::WorkerPool workers_;
};

// The event types that the handlers treat as the appearance of an instance.
bool IsCreation(const models::EventType& type);

// Where a client launch starts: its Timestamp, or its WflcaTimestamp when that is later. A time
// that could not be read from the instance (and so stands for the time of parsing) is never
// chosen over one that was.
logging::Time LaunchStart(const models::ClientStartup& record);

}  // namespace vantrel::citrix
