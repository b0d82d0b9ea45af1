#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/watcher_rows.h"
#include "citrix/handler.h"
#include "common/expected.h"
#include "logging/logger.h"
#include "models/generic_instance.h"
#include "watch/poller.h"

namespace vantrel::agent {

// The two handlers of one mode, both bound to the one handler object of that mode.
struct Handlers {
  // Turns a round's events into SDK sessions and actions.
  watch::RoundHandler OrvaneHandler;
  // Only logs an event.
  std::function<Status(const models::GenericEvent&)> LoggingHandler;
  // Events dropped because their Citrix session had already ended; empty when none are counted.
  std::function<uint64_t()> LateEventsDropped;
};

// Both handlers of the one SDK handler object, which they keep alive.
Handlers SdkHandlers(std::shared_ptr<citrix::Handler> handler);

// The handler of a mode's rounds: each row's events go to the handler the row names, the SDK
// handler's all in one call.
watch::RoundHandler RouteRounds(const std::vector<WatcherRow>& rows, Handlers handlers,
                                logging::Logger& log);

}  // namespace vantrel::agent
