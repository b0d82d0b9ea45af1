#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "configuration/response_attributes.h"

namespace orvane {

// The settings the server sends. Objects are replaced rather than edited once handed out, except
// `Capture`, which beacon configurations sharing one object switch in place (hence atomic).
struct ServerConfiguration {
  std::atomic<bool> Capture{true};
  bool CrashReporting = true;
  bool ErrorReporting = true;
  int64_t ServerID = 1;
  int64_t BeaconSizeInBytes = 30720;
  int64_t Multiplicity = 1;
  std::chrono::nanoseconds SendInterval = std::chrono::seconds(120);
  std::chrono::nanoseconds MaxSessionDuration = std::chrono::milliseconds(-1);
  // True whenever the value is not 0, so also for -1; consumers also require a positive value.
  bool sessionSplitBySessionDuration = true;
  int64_t MaxEventsPerSession = -1;
  bool sessionSplitByEvents = true;
  std::chrono::nanoseconds SessionTimeout = std::chrono::milliseconds(-1);
  bool sessionSplitByIdleTimeout = true;
  int64_t VisitStoreVersion = 1;
  int64_t TrafficControlPercentage = 100;

  ServerConfiguration() = default;
  // Every field from the attribute of the same meaning; the split flags from "value is not 0".
  explicit ServerConfiguration(const ResponseAttributes& attributes);
  ServerConfiguration(const ServerConfiguration& other);
  ServerConfiguration& operator=(const ServerConfiguration& other);
};

// A new configuration with the defaults (the one built from DefaultResponseAttributes).
std::shared_ptr<ServerConfiguration> DefaultServerConfiguration();
// A new configuration built from `attributes`.
std::shared_ptr<ServerConfiguration> NewServerConfiguration(const ResponseAttributes& attributes);

}  // namespace orvane
