#include "platform/service.h"

namespace vantrel::platform {

// systemd and the like run the agent as an ordinary process and stop it with SIGTERM.
bool RunAsService(const Service&, int&) {
  return false;
}

}  // namespace vantrel::platform
