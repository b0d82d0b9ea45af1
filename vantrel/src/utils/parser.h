#pragma once

#include <string>
#include <string_view>

#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/time.h"
#include "models/client_connect.h"
#include "models/client_disconnect.h"
#include "models/client_startup.h"
#include "models/generic_instance.h"
#include "models/logon_timings.h"
#include "models/round_trip.h"
#include "models/server_startup.h"
#include "models/session.h"

namespace vantrel::utils {

// Turns class-independent instances into the typed Citrix records. Parsing never fails: a
// missing property gives its field's zero value, an unreadable time the current time (with a
// warning). The parse operations do not look at the instance's class; the caller picks the
// operation. Holds only the logger and the clock, so any number of tasks may share one.
class Parser {
 public:
  explicit Parser(logging::Logger& log, logging::Clock& clock = logging::Clock::System())
      : Log(log), clock_(clock) {}

  models::ClientConnect ParseClientConnect(const models::GenericInstance& instance) const;
  models::ClientDisconnect ParseClientDisconnect(const models::GenericInstance& instance) const;
  models::ClientStartup ParseClientStartup(const models::GenericInstance& instance) const;
  models::RoundTrip ParseRoundTrip(const models::GenericInstance& instance) const;
  models::ServerStartup ParseServerStartup(const models::GenericInstance& instance) const;
  models::Session ParseSession(const models::GenericInstance& instance) const;
  models::LogonTimings ParseLogonTiming(const models::GenericInstance& instance) const;

  // Reads the first 21 characters of a CIM datetime ("yyyymmddHHMMSS.ffffff") as a UTC
  // wall-clock reading; what follows (the minutes offset) is ignored. A shorter text gives the
  // current time silently; an unreadable one gives the current time and the warning
  // "Could not parse timestamp".
  logging::Time WMIToTimestamp(std::string_view text) const;
  // The same; `read` tells whether the time came from the text or is the fallback.
  logging::Time WMIToTimestamp(std::string_view text, bool& read) const;

  // Strips Citrix decorations from window-station and application names: leading "#"s, then
  // everything from the next "#", then everything from the first "$" ("#Notepad#2" -> "Notepad").
  std::string cleanName(std::string_view name) const;

  logging::Logger& Log;

 private:
  logging::Clock& clock_;
};

}  // namespace vantrel::utils
