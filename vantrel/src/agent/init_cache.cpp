/*
 * Logs the step, then points `cache` at a newly made session cache.
 */
#include "agent/vantrel.h"
#include "citrix/session_cache.h"

namespace vantrel::agent {

void Vantrel::initCache() {
  log->Info("Initializing the cache");
  cache = std::make_shared<vantrel::citrix::SessionCache>();
}

}  // namespace vantrel::agent
