/*
 * Wraps the platform's host name so that callers never receive an empty string.
 */
#include "utils/hostname.h"

#include "platform/platform.h"

namespace vantrel::utils {

std::string Hostname() {
  std::string name = platform::HostName();
  return name.empty() ? "unknown" : name;
}

}  // namespace vantrel::utils
