#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "configuration/http_client_configuration.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "configuration/server_configuration.h"
#include "utils/shared_mutex.h"

namespace orvane {

// Told of every server configuration set in a beacon configuration. Runs while the beacon
// configuration's lock is held, so it must not call back into it.
using ServerConfigurationUpdateCallback =
    std::function<void(const std::shared_ptr<ServerConfiguration>&)>;

// The configuration a session's beacon sees: the shared SDK records, the session's own HTTP
// client configuration and the session's current server configuration.
class BeaconConfiguration {
 public:
  // `serverConfiguration` may be null: the session is then not configured yet.
  BeaconConfiguration(std::shared_ptr<OrvaneConfiguration> orvaneConfiguration,
                      std::shared_ptr<ServerConfiguration> serverConfiguration,
                      std::shared_ptr<HttpClientConfiguration> httpClientConfiguration,
                      std::shared_ptr<PrivacyConfiguration> privacyConfiguration);

  BeaconConfiguration(const BeaconConfiguration&) = delete;
  BeaconConfiguration& operator=(const BeaconConfiguration&) = delete;

  const std::shared_ptr<OrvaneConfiguration>& GetOrvaneConfiguration() const {
    return orvaneConfiguration_;
  }
  const std::shared_ptr<HttpClientConfiguration>& GetHttpClientConfiguration() const {
    return httpClientConfiguration_;
  }
  const std::shared_ptr<PrivacyConfiguration>& GetPrivacyConfiguration() const {
    return privacyConfiguration_;
  }

  // The held server configuration, or a new default one (not stored) while none is held.
  std::shared_ptr<ServerConfiguration> GetServerConfiguration() const;
  // True once a server configuration has been set; never reset.
  bool IsServerConfigurationSet() const;

  // Both store `configuration`, mark this configuration as set and call the update callback
  // under the lock. A null argument does nothing.
  void InitializeServerConfiguration(std::shared_ptr<ServerConfiguration> configuration);
  void UpdateServerConfiguration(std::shared_ptr<ServerConfiguration> configuration);

  void SetServerConfigurationUpdateCallback(ServerConfigurationUpdateCallback callback);

  // Switch `Capture` of the held object in place, so every holder of that object sees it. While
  // none is held they first store a default configuration (the session stays unconfigured), so
  // that switching capture off also stops an unconfigured session from capturing.
  void EnableCapture();
  void DisableCapture();

 private:
  void setServerConfiguration(std::shared_ptr<ServerConfiguration> configuration);

  const std::shared_ptr<OrvaneConfiguration> orvaneConfiguration_;
  std::shared_ptr<ServerConfiguration> serverConfiguration_;
  const std::shared_ptr<HttpClientConfiguration> httpClientConfiguration_;
  const std::shared_ptr<PrivacyConfiguration> privacyConfiguration_;
  bool serverConfigurationSet_ = false;
  ServerConfigurationUpdateCallback serverConfigUpdateCallback_;
  mutable utils::SharedMutex mutex_;
};

}  // namespace orvane
