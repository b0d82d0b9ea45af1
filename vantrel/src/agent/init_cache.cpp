#include "agent/vantrel.h"

namespace vantrel::agent {

void Vantrel::initCache() {
  log->Info("Initializing the cache");
  // The session cache is stored in `cache` here once it lands; until then the stand-in
  // handlers need none.
}

}  // namespace vantrel::agent
