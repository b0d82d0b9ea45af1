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

#include "citrix/session_cache.h"
#include "common/expected.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "models/client_connect.h"
#include "models/client_disconnect.h"
#include "models/client_startup.h"
#include "models/config.h"
#include "models/generic_instance.h"
#include "models/round_trip.h"
#include "models/server_startup.h"
#include "models/session.h"
#include "orvane/orvane.h"
#include "registry/registry.h"
#include "watch/worker_pool.h"

namespace vantrel::citrix {

// Oldest and latest accepted event times, relative to now.
inline constexpr std::chrono::hours OldEventTimeThreshold{-24};
inline constexpr std::chrono::hours FutureEventTimeThreshold{24};
// How long every event but a connect's creation waits before it looks its session up, so that
// the connect of the same poll round has stored the session by then.
inline constexpr std::chrono::milliseconds PauseBeforeLookup{100};

// What the handler takes from its surroundings besides its fields; tests replace it.
struct HandlerEnvironment {
  logging::Clock* clock = &logging::Clock::System();
  // The process-wide SDK object by default.
  std::function<std::shared_ptr<orvane::Orvane>()> orvane;
  // The name of the machine the agent runs on; read once when empty.
  std::string hostname;
};

// Turns the watchers' events into the life of SDK sessions. One object serves all watchers of
// a mode; its fields are set at start-up and only read afterwards.
//
// The events are recorded on a small pool of worker threads. All events of one Citrix session
// go to the same worker and are recorded one after another, in the order of their due times:
// the arrival for a connect, 100 ms later for every other event, so that a connect in the same
// poll round comes first. A session that a disconnect (or the disappearance of its connect or
// session instance) ends stays open until the poll round that brought the end has been
// handled, so that a round trip or launch of that round is still recorded on it; an event that
// arrives later still and is not later than the end is dropped and counted, never recorded on
// a session of its own.
class Handler {
 public:
  using Environment = HandlerEnvironment;

  Handler(logging::Logger& log, std::shared_ptr<citrix::SessionCache> cache,
          std::shared_ptr<registry::Registry> registry,
          std::shared_ptr<const models::Config> config, Environment environment = {});
  // Records the events still queued at once (a session waiting for the end of its poll round
  // ends now) and waits for them.
  ~Handler();

  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Checks the event's time, parses its instance and queues the recording of the event on the
  // SDK. Events that record nothing are only logged. Never waits for the recording (a full
  // queue may hold it back for at most one poll period); never returns an error.
  Status OrvaneHandler(const models::GenericEvent& event);
  // Only logs the event.
  Status LoggingHandler(const models::GenericEvent& event);

  // Records every event queued so far at once, in order, without waiting for their due times
  // (a session waiting for the end of its poll round ends now), and returns when done: for a
  // stop, once the watchers have stopped, and for tests.
  void WaitForTasks() { tasks_.Flush(); }

  // Events of a Citrix session that had already been ended when they came, and that were
  // dropped rather than recorded on a new SDK session of their own.
  uint64_t LateEventsDropped() const { return lateEventsDropped_.load(); }

  logging::Logger& Log;
  std::shared_ptr<citrix::SessionCache> Cache;
  std::shared_ptr<registry::Registry> Registry;
  std::shared_ptr<const models::Config> Config;

 private:
  // An end that waits for the end of its poll round.
  struct PendingEnd {
    logging::Time end;
    const char* message;
    std::shared_ptr<orvane::Session> session;
  };
  // What is remembered of an ended session, to recognise its late events.
  struct EndedSession {
    logging::Time end;
    logging::Time endedAt;  // clock time of the end, for forgetting it
  };

  // The dispatching part of each class's handling, on the watcher's processing task: logs,
  // filters by event type and queues the recording.
  void handleSessionEvent(const models::GenericEvent& event, const models::Session& record);
  void handleClientConnect(const models::GenericEvent& event, const models::ClientConnect& connect);
  void handleClientDisconnect(const models::GenericEvent& event,
                              const models::ClientDisconnect& record);
  void handleClientStartup(const models::GenericEvent& event, const models::ClientStartup& record);
  void handleServerStartup(const models::GenericEvent& event, const models::ServerStartup& record);
  void handleRoundTrip(const models::GenericEvent& event, const models::RoundTrip& record);

  // The recording, on a worker of the pool.
  void clientConnectCreated(const models::GenericEvent& event,
                            const models::ClientConnect& connect);
  void recordClientStartup(const models::ClientStartup& record);
  void recordServerStartup(const models::ServerStartup& record);
  void recordRoundTrip(const models::RoundTrip& record);

  // Queues `task` on the worker of `sessionID`, due `delay` from now.
  void later(int32_t sessionID, std::chrono::nanoseconds delay, std::function<void()> task);

  // Ends the session of `sessionID` at `end` once the current poll round has been handled.
  // With `always`, the log line is written even when no session is cached (or it is already
  // ending).
  void endSession(int32_t sessionID, const logging::Time& end, const char* message, bool always);
  // Ends a session whose end was waiting, now. Takes the session's lock itself.
  void finishEnd(int32_t sessionID);
  // The same with the session's lock held.
  void finishEndLocked(int32_t sessionID);
  // Whether the session of `sessionID` is waiting for its end, and at what time it ends.
  std::optional<logging::Time> pendingEnd(int32_t sessionID);

  // The entry on which to record an event of `sessionID` that happened at `eventTime`: the
  // cached one; a new one by the follow-up rules (`start`, `warning`) when none is cached; or
  // nothing when the event belongs to a session that has already ended (dropped and counted).
  // A session waiting for its end that the event comes after is ended first. Call with the
  // session's lock held.
  std::optional<citrix::Session> sessionForEvent(int32_t sessionID, const logging::Time& eventTime,
                                                 const logging::Time& start, const char* warning);
  // A new SDK session for an event whose session is not cached, made from the registry data
  // of the session where there are some.
  citrix::Session followUpSession(int32_t sessionID, const logging::Time& start,
                                  const char* warning);
  // Records one measurement of a round trip: an action holding one traced web request.
  // `logBeforeTracing` is written once the action was entered and its value reported.
  void reportLatency(orvane::Session& session, citrix::Session& entry, const char* actionName,
                     const std::string& url, const logging::Time& start, int32_t durationMs,
                     const models::RoundTrip& record,
                     const std::function<void()>& logBeforeTracing = nullptr);

  bool captureUserData() const { return Config && Config->CaptureUserData; }
  std::shared_ptr<orvane::Orvane> orvane() const;

  logging::Clock& clock_;
  std::function<std::shared_ptr<orvane::Orvane>()> orvane_;
  std::string hostname_;
  std::mutex endsMutex_;  // guards pendingEnds_ and ended_
  std::map<int32_t, PendingEnd> pendingEnds_;
  std::map<int32_t, EndedSession> ended_;
  std::atomic<uint64_t> lateEventsDropped_{0};
  // Last: its destructor records what is still queued, which needs the members above.
  watch::WorkerPool tasks_;
};

// The event types that the handlers treat as the appearance of an instance.
bool IsCreation(const models::EventType& type);

// Where a client launch starts: its Timestamp, or its WflcaTimestamp when that is later. A time
// that could not be read from the instance (and so stands for the time of parsing) is never
// chosen over one that was.
logging::Time LaunchStart(const models::ClientStartup& record);

}  // namespace vantrel::citrix
