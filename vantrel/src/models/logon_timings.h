#pragma once

#include <string>

#include "logging/time.h"

namespace vantrel::models {

// The logon phases of a session (LogonTimings in root/citrix/Profiles/Metrics).
struct LogonTimings {
  std::string SessionGUID;
  logging::Time DesktopReady;
  logging::Time GroupPolicyComplete;
  logging::Time GroupPolicyStart;
  logging::Time LogonScriptsComplete;
  logging::Time LogonScriptsStart;
  logging::Time ProfileLoaded;
  logging::Time ProfileLoadStart;
  logging::Time UserInitComplete;
  logging::Time UserInitStart;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
