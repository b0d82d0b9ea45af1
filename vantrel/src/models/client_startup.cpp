/*
 * Builds the log text of a client startup, which handleClientStartup logs before the launch is
 * recorded.
 */
#include "models/client_startup.h"

#include "models/record_dump.h"

namespace vantrel::models {

std::string ClientStartup::Dump() const {
  // BUCC appears here although the launch action does not carry it, so this text is where its
  // value can be found.
  return RecordDump()
      .Add("AECD", AECD)
      .Add("ApplicationName", ApplicationName)
      .Add("BUCC", BUCC)
      .Add("CFDCD", CFDCD)
      .Add("ClientSendTimestamp", ClientSendTimestamp)
      .Add("COCD", COCD)
      .Add("IFDCD", IFDCD)
      .Add("InstanceId", InstanceId)
      .Add("IsSharedSession", IsSharedSession)
      .Add("LaunchType", LaunchType)
      .Add("LPWD", LPWD)
      .Add("NRCD", NRCD)
      .Add("NRWD", NRWD)
      .Add("ProcessId", ProcessId)
      .Add("RECD", RECD)
      .Add("REWD", REWD)
      .Add("SCCD", SCCD)
      .Add("SCD", SCD)
      .Add("SessionID", SessionID)
      .Add("SLCD", SLCD)
      .Add("Timestamp", Timestamp)
      .Add("TRWD", TRWD)
      .Add("WflcaTimestamp", WflcaTimestamp)
      .str();
}

}  // namespace vantrel::models
