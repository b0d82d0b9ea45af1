// The host agent's deployment.conf as endpoint discovery reads it: its "Server=" and "Tenant="
// lines, the server list with its braces, separators, "*" and "/communication" taken out.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "agent/endpoints.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  std::istringstream in{std::string(fuzz::AsText(data, size))};
  const agent::ParsedEndpoints parsed = agent::ParseDeploymentConf(in);
  for (const std::string& server : parsed.endpoints.Servers) {
    FUZZ_CHECK(server.find_first_of("{};*\n") == std::string::npos);
    (void)agent::BeaconURL(server, parsed.endpoints.Tenant);
  }
  FUZZ_CHECK(parsed.endpoints.Tenant.find('\n') == std::string::npos);
  (void)parsed.endpoints.Dump();
  return 0;
}
