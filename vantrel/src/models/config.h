#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace vantrel::models {

// The agent's configuration, read once from config/config.json at start-up and only read
// afterwards.
struct Config {
  std::string BeaconURL;             // "orvane_beacon_url"
  std::string ApplicationID;         // "orvane_application_id"
  std::string ProxyAddress;          // "orvane_proxy_address"; empty means no proxy
  std::string ProxyUsername;         // "orvane_proxy_username"
  std::string ProxyPassword;         // "orvane_proxy_password"; never logged
  bool VerifyCertificates = true;    // "orvane_verify_certificates"; true when absent
  bool UseHalyardEndpoints = false;  // "orvane_use_halyard_endpoints"
  std::string LogLevel;              // "log_level"
  int64_t LastUpdated = 0;           // "last_updated"; kept, no effect
  bool CaptureUserData = false;      // "orvane_capture_user_data"

  // One-line dump for logs, each field preceded by its name; the password shows as "********".
  std::string Dump() const;
};

// Decodes the text of config.json: one JSON object whose keys match the fields in any letter
// case; unknown keys are ignored, a missing key leaves the field at its default. Text that is
// not JSON, a value of the wrong JSON type, or a top-level value that is not an object (null
// included) is an error.
Expected<Config> ParseConfig(std::string_view text);

}  // namespace vantrel::models
