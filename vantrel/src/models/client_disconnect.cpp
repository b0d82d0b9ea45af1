/*
 * Builds the log text of a client disconnect; a field shows up only if it is added to the chain
 * here.
 */
#include "models/client_disconnect.h"

#include "models/record_dump.h"

namespace vantrel::models {

std::string ClientDisconnect::Dump() const {
  return RecordDump()
      .Add("SessionID", SessionID)
      .Add("InstanceId", InstanceId)
      .Add("ProcessId", ProcessId)
      .Add("Timestamp", Timestamp)
      .Add("UserName", UserName)
      .Add("WinstationName", WinstationName)
      .str();
}

}  // namespace vantrel::models
