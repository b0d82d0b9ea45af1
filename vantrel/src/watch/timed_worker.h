#pragma once

#include "logging/logger.h"
#include "watch/channel.h"
#include "watch/watcher.h"
#include "watch/worker_environment.h"

namespace vantrel::watch {

// The body of one watcher task: takes one record from `watchers` and polls its class every
// waitTime, aligned to the wall clock, backing off after failures; each successful poll's result
// goes to a processing task. Returns only if the channel is closed without a record for it, or
// once env.stop is requested.
void TimedWorker(int worker, Channel<Watcher>& watchers, logging::Logger& log,
                 const WorkerEnvironment& env);

}  // namespace vantrel::watch
