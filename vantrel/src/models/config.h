#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "orvane/delivery_limits.h"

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
  // The bounds of spool/, where what the backend has not taken is kept across a restart: total
  // bytes (0 turns the spool off), the age of a file in minutes, the number of files.
  int64_t SpoolMaxBytes = orvane::DEFAULT_SPOOL_MAX_BYTES;  // "orvane_spool_max_bytes"
  int64_t SpoolMaxAgeMinutes =                              // "orvane_spool_max_age_minutes"
      std::chrono::duration_cast<std::chrono::minutes>(orvane::DEFAULT_SPOOL_MAX_AGE).count();
  int64_t SpoolMaxFiles = orvane::DEFAULT_SPOOL_MAX_FILES;  // "orvane_spool_max_files"

  // One-line dump for logs, each field preceded by its name; the password shows as "********".
  std::string Dump() const;
};

// Decodes the text of config.json: one JSON object whose keys match the fields in any letter
// case; unknown keys are ignored, a missing key leaves the field at its default. Text that is
// not JSON, a value of the wrong JSON type, or a top-level value that is not an object (null
// included) is an error.
Expected<Config> ParseConfig(std::string_view text);

}  // namespace vantrel::models
