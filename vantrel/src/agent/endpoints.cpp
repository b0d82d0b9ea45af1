/*
 * Turns a deployment.conf into a list of servers with a tenant, and the configuration into
 * transport settings, then looks for a server that answers. GetHalyardEndpoints opens the file and
 * leaves the parsing to ParseDeploymentConf. ConnectWithEndpoints combines each server with the
 * tenant into a URL and has the caller's factory build an SDK object for it. MakeTransport settles
 * the proxy separately, through buildProxyURL.
 */
#include "agent/endpoints.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include <fmt/format.h>

#include "logging/standard_error.h"
#include "orvane/proxy_url.h"

namespace vantrel::agent {
namespace {

constexpr size_t kMaxLineLength = 64 * 1024;

// `what` must not be empty: an empty match erases nothing and the loop would never end. The search
// goes on from the place of the removal, where the rest of the text has moved up.
void EraseAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

std::vector<std::string> ParseServers(std::string value) {
  if (!value.empty() && value.front() == '{') value.erase(0, 1);
  if (!value.empty() && value.back() == '}') value.pop_back();
  std::string joined;
  for (char c : value) {
    if (c == '{') {
      joined += ';';
    } else if (c != '}') {
      joined += c;
    }
  }
  std::vector<std::string> servers;
  size_t start = 0;
  while (true) {
    const size_t end = joined.find(';', start);
    // Without a further ";" the length is npos, which makes substr take everything up to the end.
    std::string piece = joined.substr(start, end == std::string::npos ? end : end - start);
    EraseAll(piece, "*");
    EraseAll(piece, "/communication");
    servers.push_back(std::move(piece));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return servers;
}

}  // namespace

std::string Endpoints::Dump() const {
  return fmt::format("{{Servers:[{}] Tenant:{}}}", fmt::join(Servers, " "), Tenant);
}

ParsedEndpoints ParseDeploymentConf(std::istream& in) {
  ParsedEndpoints parsed;
  std::string line;
  while (std::getline(in, line)) {
    // Measured before a trailing carriage return is removed. Reading stops here, but servers and
    // tenant from earlier lines stay in the result.
    if (line.size() > kMaxLineLength) {
      parsed.readError = "token too long";
      break;
    }
    // The file is opened in binary mode, so CRLF line ends leave a carriage return that would
    // otherwise end up in the tenant or the last server.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The key must start the line and match in letter case. Servers of several such lines add up
    // in file order, whereas a later "Tenant=" line replaces an earlier one.
    if (line.rfind("Server=", 0) == 0) {
      for (auto& server : ParseServers(line.substr(7))) {
        parsed.endpoints.Servers.push_back(std::move(server));
      }
    } else if (line.rfind("Tenant=", 0) == 0) {
      parsed.endpoints.Tenant = line.substr(7);
    }
  }
  // getline also fails at the normal end of the file, so only bad() counts as an error, and it
  // does not overwrite the one found above.
  if (!parsed.readError && in.bad()) parsed.readError = "read error";
  return parsed;
}

std::string DeploymentConfPath(const std::string& programData) {
  return fmt::format("{}/quillon/halyard/agent/config/deployment.conf", programData);
}

Endpoints GetHalyardEndpoints(logging::Logger& log, const std::string& path) {
  log.Logf(logging::Level::Info, {}, "Trying to read %s", path);
  // Cleared first so that a value left by an earlier call is not taken for the reason; the stream
  // need not set errno itself.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const std::string reason = errno != 0 ? std::strerror(errno) : "cannot open file";
    log.Logf(logging::Level::Error, {}, "Could not open file %s: %s", path, reason);
    return {};
  }
  ParsedEndpoints parsed = ParseDeploymentConf(file);
  if (parsed.readError) {
    log.Logf(logging::Level::Error, {}, "Could not read file %s: %s", path, *parsed.readError);
  }
  // After a read error this still returns what was collected before it.
  return parsed.endpoints;
}

namespace {

// The proxy user name as the log shows it: hidden like a user name written into the address
// (see orvane::RedactProxyURL), so that neither form gives away more than the other.
std::string HiddenProxyUsername(const models::Config& config) {
  // An unset name stays empty, so the log shows whether one is configured.
  return config.ProxyUsername.empty() ? "" : "xxxxx";
}

}  // namespace

void LogInitializingOrvane(const models::Config& config, logging::Logger& log) {
  log.Info("Initializing Orvane", {{"BeaconURL", config.BeaconURL},
                                   {"ApplicationID", config.ApplicationID},
                                   {"LogLevel", config.LogLevel},
                                   {"ProxyAddress", orvane::RedactProxyURL(config.ProxyAddress)},
                                   {"ProxyUsername", HiddenProxyUsername(config)},
                                   {"ProxyPassword", "********"},
                                   {"UseHalyardEndpoints", config.UseHalyardEndpoints},
                                   {"VerifyCertificates", config.VerifyCertificates}});
}

std::string buildProxyURL(const models::Config& config, logging::Logger& log) {
  // If any of the three is missing, the address is returned unchanged, including user information
  // written into it.
  if (config.ProxyAddress.empty() || config.ProxyUsername.empty() || config.ProxyPassword.empty()) {
    return config.ProxyAddress;
  }
  // The same parser as the transport's, so that the user information replaced here is the one
  // the transport would have read.
  std::optional<orvane::ProxyURL> url = orvane::ProxyURL::Parse(config.ProxyAddress);
  if (!url) {
    log.Error("Could not parse the proxy url",
              {{"proxyURL", orvane::RedactProxyURL(config.ProxyAddress)}});
    return config.ProxyAddress;
  }
  url->username = config.ProxyUsername;
  url->password = config.ProxyPassword;
  // Set explicitly because the configured address may have come without user information.
  url->hasCredentials = true;
  return url->String();
}

std::string BeaconURL(const std::string& server, const std::string& tenant) {
  return fmt::format("{}/mbeacon/{}", server, tenant);
}

orvane::TransportSettings MakeTransport(const models::Config& config, logging::Logger& log) {
  orvane::TransportSettings transport;
  transport.VerifyCertificates = config.VerifyCertificates;
  const std::string proxy = buildProxyURL(config, log);
  if (!proxy.empty()) {
    // Decided as the transport decides, so that the address is used exactly when the transport
    // takes it. The text may carry the password: only the (empty) parse result and the reason,
    // which never quotes the text, are logged.
    if (std::optional<std::string> error = orvane::ProxyURLError(proxy)) {
      log.Error("Could not parse proxyURLE", {{"error", *error}, {"proxyUrl", ""}});
    } else {
      transport.ProxyURL = proxy;
    }
  }
  return transport;
}

Expected<std::shared_ptr<orvane::Orvane>> ConnectWithEndpoints(
    const Endpoints& endpoints, const SdkFactory& build, logging::Logger& log,
    std::chrono::nanoseconds wait, const std::function<bool()>& stopping) {
  // `stopping` is empty by default, and calling an empty std::function would throw.
  const auto stopped = [&] { return stopping && stopping(); };
  for (const std::string& server : endpoints.Servers) {
    if (stopped()) break;
    const std::string url = BeaconURL(server, endpoints.Tenant);
    logging::StandardError().Logf(logging::Level::Info, {},
                                  "Attempting to initialize orvane with URL '%s'", url);
    std::shared_ptr<orvane::Orvane> sdk = build(url);
    if (!sdk) break;
    // The first server to complete its exchange wins, and its SDK object is handed to the caller
    // still running.
    if (sdk->WaitForInitCompletionTimeout(wait)) {
      log.Logf(logging::Level::Info, {}, "Sucessfully connected using %s", url);
      return sdk;
    }
    sdk->Shutdown();
    // Asked again after the wait, so that a stop during the attempt is not logged as a failed
    // connection.
    if (stopped()) break;
    log.Logf(logging::Level::Warning, {}, "Could not connect using %s, moving on", url);
  }
  // An empty server list, a stop, a factory without an object and a failure of every server all
  // end in this same error.
  return Error{"could not connect to any valid endpoints"};
}

}  // namespace vantrel::agent
