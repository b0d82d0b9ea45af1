#pragma once

#include <chrono>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"
#include "logging/logger.h"
#include "models/config.h"
#include "orvane/orvane.h"
#include "orvane/transport_settings.h"

namespace vantrel::agent {

// The host agent's communication endpoints, as its deployment.conf lists them.
struct Endpoints {
  std::vector<std::string> Servers;  // base URLs, in file order
  std::string Tenant;

  // One line for the log: "{Servers:[a b] Tenant:t}".
  std::string Dump() const;
};

// The "Server=" and "Tenant=" lines of a deployment.conf. A read error (such as a line longer
// than 64 KiB) is returned beside what was collected before it.
struct ParsedEndpoints {
  Endpoints endpoints;
  std::optional<std::string> readError;
};
ParsedEndpoints ParseDeploymentConf(std::istream& in);

// "<programData>/quillon/halyard/agent/config/deployment.conf".
std::string DeploymentConfPath(const std::string& programData);

// Reads the host agent's endpoints; empty when the file cannot be opened (logged).
Endpoints GetHalyardEndpoints(logging::Logger& log, const std::string& path);

// The "Initializing Orvane" entry: the SDK's settings as configured, the proxy address with its
// user information hidden, the proxy user name hidden the same way ("xxxxx") and the proxy
// password as eight asterisks, whatever it is.
void LogInitializingOrvane(const models::Config& config, logging::Logger& log);

// The proxy URL to use, possibly empty: the configured address, with the configured user name
// and password as its user information (replacing any in the address) when all three are set.
// The result may hold the password; it is never logged.
std::string buildProxyURL(const models::Config& config, logging::Logger& log);

// "%s/mbeacon/%s".
std::string BeaconURL(const std::string& server, const std::string& tenant);

// The transport every SDK object of the agent uses: certificate verification as configured and
// the proxy of buildProxyURL when the SDK's transport takes it ("Could not parse proxyURLE" and
// a direct connection otherwise).
orvane::TransportSettings MakeTransport(const models::Config& config, logging::Logger& log);

// Builds a configured SDK object for one endpoint URL; may give none when no more may be built.
using SdkFactory = std::function<std::shared_ptr<orvane::Orvane>(const std::string& url)>;

// Tries each server in order until the SDK's first exchange with it succeeds within `wait`.
// Each failed attempt's SDK object is shut down before the next server is tried: it holds no
// sessions, and left running it would keep calling an endpoint the agent has given up on.
// The search ends early, with the error, when `stopping` says so (the agent is stopping, and may
// have shut the attempt under way down to end its wait: that endpoint is not to blame) or when
// `build` gives no object.
Expected<std::shared_ptr<orvane::Orvane>> ConnectWithEndpoints(
    const Endpoints& endpoints, const SdkFactory& build, logging::Logger& log,
    std::chrono::nanoseconds wait = std::chrono::seconds(10),
    const std::function<bool()>& stopping = {});

}  // namespace vantrel::agent
