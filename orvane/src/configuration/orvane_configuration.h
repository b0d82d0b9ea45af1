#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "orvane/transport_settings.h"

namespace orvane {

inline constexpr const char* ORVANE_TYPE = "QuillonOrvaneNative";
inline constexpr int64_t DEFAULT_SERVER_ID = 1;

// Application and device identity of one SDK object, shared by all its sessions. Read-only once
// the SDK object is built, except `DeviceID`, which every session creation with a device id
// overwrites and which sessions read without the SDK object's lock.
struct OrvaneConfiguration {
  std::string EndpointURL;
  std::atomic<int64_t> DeviceID{0};
  std::string OrigDeviceID;  // the builder's device id in decimal
  std::string OrvaneType = ORVANE_TYPE;
  std::string ApplicationID;
  std::string PercentEncodedApplicationID;
  std::string ApplicationName;
  std::string ApplicationVersion;
  std::string OperatingSystem;
  std::string Manufacturer;
  std::string ModelID;
  int64_t DefaultServerID = DEFAULT_SERVER_ID;
  // Copied into each session's HTTP client configuration; no request goes through it.
  TransportSettings Transport;
};

}  // namespace orvane
