#include "agent/vantrel.h"
#include "cache/session_cache.h"

namespace vantrel::agent {

void Vantrel::initCache() {
  log->Info("Initializing the cache");
  cache = std::make_shared<vantrel::cache::SessionCache>();
}

}  // namespace vantrel::agent
