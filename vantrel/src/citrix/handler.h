#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
#include "watch/task_group.h"

namespace vantrel::citrix {

// Oldest and latest accepted event times, relative to now.
inline constexpr std::chrono::hours OldEventTimeThreshold{-24};
inline constexpr std::chrono::hours FutureEventTimeThreshold{24};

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
class Handler {
 public:
  using Environment = HandlerEnvironment;

  Handler(logging::Logger& log, std::shared_ptr<citrix::SessionCache> cache,
          std::shared_ptr<registry::Registry> registry,
          std::shared_ptr<const models::Config> config, Environment environment = {});
  // Waits for the event tasks still running.
  ~Handler();

  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Checks the event's time, parses its instance and starts one task that records it on the
  // SDK. Never waits for the task; never returns an error.
  Status OrvaneHandler(const models::GenericEvent& event);
  // Only logs the event.
  Status LoggingHandler(const models::GenericEvent& event);

  // Blocks until every event task started so far has finished (tests).
  void WaitForTasks() { tasks_.Wait(); }

  logging::Logger& Log;
  std::shared_ptr<citrix::SessionCache> Cache;
  std::shared_ptr<registry::Registry> Registry;
  std::shared_ptr<const models::Config> Config;

 private:
  void handleSessionEvent(const models::GenericEvent& event, const models::Session& record);
  void handleClientConnect(const models::GenericEvent& event, const models::ClientConnect& connect);
  void handleClientDisconnect(const models::GenericEvent& event,
                              const models::ClientDisconnect& record);
  void handleClientStartup(const models::GenericEvent& event, const models::ClientStartup& record);
  void handleServerStartup(const models::GenericEvent& event, const models::ServerStartup& record);
  void handleRoundTrip(const models::GenericEvent& event, const models::RoundTrip& record);

  void clientConnectCreated(const models::GenericEvent& event,
                            const models::ClientConnect& connect);
  void clientConnectDeleted(const models::GenericEvent& event,
                            const models::ClientConnect& connect);
  // Ends the cached session of `sessionID` at `end` and removes its entry. With `always`, the
  // log line is written and the entry removed even when nothing is cached.
  void endSession(int32_t sessionID, const logging::Time& end, const char* message, bool always);
  // A new SDK session for an event whose session is not cached, made from the registry data
  // of the session where there are some.
  citrix::Session followUpSession(int32_t sessionID, const logging::Time& start,
                                  const char* warning);
  // Records one measurement of a round trip: an action holding one traced web request.
  void reportLatency(orvane::Session& session, citrix::Session& entry, const char* actionName,
                     const std::string& url, const logging::Time& start, int32_t durationMs,
                     const models::RoundTrip& record);

  bool captureUserData() const { return Config && Config->CaptureUserData; }
  void pauseBeforeLookup();
  std::shared_ptr<orvane::Orvane> orvane() const;

  logging::Clock& clock_;
  std::function<std::shared_ptr<orvane::Orvane>()> orvane_;
  std::string hostname_;
  watch::TaskGroup tasks_;
};

// The event types that the handlers treat as the appearance of an instance.
bool IsCreation(const models::EventType& type);

}  // namespace vantrel::citrix
