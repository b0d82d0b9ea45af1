/*
 * Builds the log text of a session's logon phases, with SessionGUID as the only field that ties
 * the line to a session.
 */
#include "models/logon_timings.h"

#include "models/record_dump.h"

namespace vantrel::models {

std::string LogonTimings::Dump() const {
  // The order is not chronological: a phase's end is printed before its start.
  return RecordDump()
      .Add("SessionGUID", SessionGUID)
      .Add("DesktopReady", DesktopReady)
      .Add("GroupPolicyComplete", GroupPolicyComplete)
      .Add("GroupPolicyStart", GroupPolicyStart)
      .Add("LogonScriptsComplete", LogonScriptsComplete)
      .Add("LogonScriptsStart", LogonScriptsStart)
      .Add("ProfileLoaded", ProfileLoaded)
      .Add("ProfileLoadStart", ProfileLoadStart)
      .Add("UserInitComplete", UserInitComplete)
      .Add("UserInitStart", UserInitStart)
      .str();
}

}  // namespace vantrel::models
