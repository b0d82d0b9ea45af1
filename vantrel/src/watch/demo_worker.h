#pragma once

#include "logging/logger.h"
#include "watch/channel.h"
#include "watch/watcher.h"
#include "watch/worker_environment.h"

namespace vantrel::watch {

// The body of one demo watcher task: takes one record and, every waitTime on the wall-clock
// grid, hands a processing task a fabricated client startup (for the client-startup watcher) or
// an empty result (for every other). Queries nothing and never fails. Returns only if the
// channel is closed without a record for it, or once env.stop is requested.
void DemoWorker(int worker, Channel<Watcher>& watchers, logging::Logger& log,
                const WorkerEnvironment& env);

}  // namespace vantrel::watch
