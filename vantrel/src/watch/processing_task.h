#pragma once

#include <memory>

#include "logging/clock.h"
#include "logging/logger.h"
#include "watch/watcher.h"
#include "wmi/querier.h"

namespace vantrel::watch {

// The work on one poll's result: a creation event for every instance not yet in the watcher's
// cache (in the given order), then a deletion event for every cached instance missing from the
// result. Calls the handler synchronously; its errors are only logged.
void ProcessInstances(const std::shared_ptr<Watcher>& watcher, const wmi::Instances& instances,
                      logging::Logger& log, logging::Clock& clock);

}  // namespace vantrel::watch
