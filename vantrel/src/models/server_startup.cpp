/*
 * Writes a server start-up record as one line, through the same kind of RecordDump chain.
 */
#include "models/server_startup.h"

#include "models/record_dump.h"

namespace vantrel::models {

// The labels are literals, not tied to the members, so a field added to the struct appears only
// once it gets an Add here, at its place in the struct's order.
std::string ServerStartup::Dump() const {
  return RecordDump()
      .Add("InstanceId", InstanceId)
      .Add("ProcessId", ProcessId)
      .Add("Timestamp", Timestamp)
      .Add("EndTime", EndTime)
      .Add("StartTime", StartTime)
      .Add("CASD", CASD)
      .Add("CONSD", CONSD)
      .Add("COSD", COSD)
      .Add("DMSD", DMSD)
      .Add("LESD", LESD)
      .Add("PCSD", PCSD)
      .Add("PLSD", PLSD)
      .Add("PNCOSD", PNCOSD)
      .Add("SCSD", SCSD)
      .Add("SessionID", SessionID)
      .Add("SSSD", SSSD)
      .str();
}

}  // namespace vantrel::models
