#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "citrix/handler.h"
#include "logging/logger.h"
#include "watch/watcher.h"

namespace vantrel::agent {

// The two handler functions of one mode, both bound to the one handler object of that mode.
struct Handlers {
  watch::HandlerFunc OrvaneHandler;   // turns events into SDK sessions and actions
  watch::HandlerFunc LoggingHandler;  // only logs events
  // Waits for the tasks the handlers started; empty when they start none.
  std::function<void()> WaitForTasks;
  // Events dropped because their Citrix session had already ended; empty when none are counted.
  std::function<uint64_t()> LateEventsDropped;
};

// Until the SDK handlers are wired in: both functions log each event at info level
// ("Received generic event" with the handler's name, the event type and the instance's class)
// and return no error.
Handlers StandInHandlers(logging::Logger& log);

// Both functions of the one SDK handler object, which they keep alive.
Handlers SdkHandlers(std::shared_ptr<citrix::Handler> handler);

}  // namespace vantrel::agent
