/*
 * Guards a session's current server configuration with a reader-writer lock: the getters share it,
 * while the setters and capture switches take it exclusively. The other three configurations are
 * const pointers and are read without it. Both public setters end in one private method, so the
 * flag and the callback stay in step with the stored object.
 */
#include "configuration/beacon_configuration.h"

#include <mutex>
#include <utility>

namespace orvane {

BeaconConfiguration::BeaconConfiguration(
    std::shared_ptr<OrvaneConfiguration> orvaneConfiguration,
    std::shared_ptr<ServerConfiguration> serverConfiguration,
    std::shared_ptr<HttpClientConfiguration> httpClientConfiguration,
    std::shared_ptr<PrivacyConfiguration> privacyConfiguration)
    : orvaneConfiguration_(std::move(orvaneConfiguration)),
      serverConfiguration_(std::move(serverConfiguration)),
      httpClientConfiguration_(std::move(httpClientConfiguration)),
      privacyConfiguration_(std::move(privacyConfiguration)) {}

std::shared_ptr<ServerConfiguration> BeaconConfiguration::GetServerConfiguration() const {
  {
    std::shared_lock lock(mutex_);
    if (serverConfiguration_) return serverConfiguration_;
  }
  return DefaultServerConfiguration();
}

bool BeaconConfiguration::IsServerConfigurationSet() const {
  std::shared_lock lock(mutex_);
  // Stays false for a configuration given to the constructor or created by a capture switch; only
  // setServerConfiguration raises it.
  return serverConfigurationSet_;
}

void BeaconConfiguration::InitializeServerConfiguration(
    std::shared_ptr<ServerConfiguration> configuration) {
  setServerConfiguration(std::move(configuration));
}

void BeaconConfiguration::UpdateServerConfiguration(
    std::shared_ptr<ServerConfiguration> configuration) {
  setServerConfiguration(std::move(configuration));
}

void BeaconConfiguration::setServerConfiguration(
    std::shared_ptr<ServerConfiguration> configuration) {
  if (!configuration) return;
  std::unique_lock lock(mutex_);
  serverConfiguration_ = std::move(configuration);
  serverConfigurationSet_ = true;
  // Still under the exclusive lock, so callbacks run one at a time, in the order the
  // configurations were stored.
  if (serverConfigUpdateCallback_) serverConfigUpdateCallback_(serverConfiguration_);
}

void BeaconConfiguration::SetServerConfigurationUpdateCallback(
    ServerConfigurationUpdateCallback callback) {
  std::unique_lock lock(mutex_);
  // The new callback is not told of a configuration already held; it first runs at the next set.
  serverConfigUpdateCallback_ = std::move(callback);
}

void BeaconConfiguration::EnableCapture() {
  std::unique_lock lock(mutex_);
  if (!serverConfiguration_) serverConfiguration_ = DefaultServerConfiguration();
  serverConfiguration_->Capture = true;
}

void BeaconConfiguration::DisableCapture() {
  std::unique_lock lock(mutex_);
  if (!serverConfiguration_) serverConfiguration_ = DefaultServerConfiguration();
  // The switch lives in the held object, so a later server configuration replaces it with its own
  // `Capture` value.
  serverConfiguration_->Capture = false;
}

}  // namespace orvane
