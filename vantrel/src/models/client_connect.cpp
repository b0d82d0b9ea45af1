/*
 * Turns a client connect into one line of log text by chaining its fields through a RecordDump.
 */
#include "models/client_connect.h"

#include "models/record_dump.h"

namespace vantrel::models {

std::string ClientConnect::Dump() const {
  // The names are literals, so a renamed or added field must be changed here too.
  return RecordDump()
      .Add("ClientMachineIP", ClientMachineIP)
      .Add("ClientMachineName", ClientMachineName)
      .Add("EUEMVersion", EUEMVersion)
      .Add("InstanceId", InstanceId)
      .Add("PassthroughClientSessionId", PassthroughClientSessionId)
      .Add("PassthroughClientSessionTimestamp", PassthroughClientSessionTimestamp)
      .Add("ProcessId", ProcessId)
      .Add("SessionID", SessionID)
      .Add("Timestamp", Timestamp)
      .Add("UserName", UserName)
      .Add("WinstationName", WinstationName)
      .str();
}

}  // namespace vantrel::models
