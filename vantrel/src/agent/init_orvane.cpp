/*
 * Creates the SDK object and publishes it, directly for BeaconURL or after trying discovered
 * endpoints. Both paths use one factory, so each candidate gets the same identity and transport
 * settings. `config` and `log` are dereferenced at once and must be set beforehand.
 */
#include <cstdlib>

#include "agent/endpoints.h"
#include "agent/vantrel.h"
#include "models/config.h"
#include "orvane/orvane_builder.h"
#include "orvane/proxy_url.h"
#include "sdk/orvane_instance.h"

namespace vantrel::agent {
namespace {

constexpr int64_t kDeviceID = 101;

}  // namespace

// Builds the SDK for the configured endpoint, or connects it to the first discovered endpoint
// that answers; the handlers reach it through the process-wide handle.
void Vantrel::initOrvane() {
  const models::Config& c = *config;
  // The password is replaced by a fixed mask and the proxy address goes through RedactProxyURL,
  // because this entry is written to the log.
  log->Info("Initializing Orvane", {{"BeaconURL", c.BeaconURL},
                                    {"ApplicationID", c.ApplicationID},
                                    {"LogLevel", c.LogLevel},
                                    {"ProxyAddress", orvane::RedactProxyURL(c.ProxyAddress)},
                                    {"ProxyUsername", c.ProxyUsername},
                                    {"ProxyPassword", "********"},
                                    {"UseHalyardEndpoints", c.UseHalyardEndpoints},
                                    {"VerifyCertificates", c.VerifyCertificates}});

  const orvane::TransportSettings transport = MakeTransport(c, *log);
  // Captures the locals by reference, so the factory must not be kept after this function returns.
  const SdkFactory build = [&](const std::string& url) {
    auto builder = orvane::NewOrvaneBuilder(url, c.ApplicationID, kDeviceID);
    builder->WithApplicationName("Dodara VEZ")
        .WithApplicationVersion("2.041")
        .WithManufacturer("Citrix")
        .WithModelID("Citrix Receiver")
        .WithOperatingSystem("Windows")
        .WithLogger(log)
        .WithTransport(transport)
        .WithTechnology("ov-ext-citrix");
    return builder->Build();
  };

  if (!c.UseHalyardEndpoints) {
    sdk::SetOrvane(build(c.BeaconURL));
    return;
  }
  // getenv returns null for an unset variable; an empty string is then passed on instead.
  const char* programData = std::getenv("PROGRAMDATA");
  const Endpoints endpoints =
      GetHalyardEndpoints(*log, DeploymentConfPath(programData ? programData : ""));
  auto connected = ConnectWithEndpoints(endpoints, build, *log);
  if (!connected) {
    standardError().Logf(logging::Level::Fatal, {},
                         "Could not connect to orvane using any available endpoints: %s",
                         endpoints.Dump());
    // `connected` is empty here, so the dereference below relies on this call not returning.
    endProcess(1);
  }
  sdk::SetOrvane(*connected);
}

}  // namespace vantrel::agent
