#pragma once

#include <cstdint>
#include <string>

#include "logging/time.h"

namespace vantrel::models {

// A client connecting to a session (Citrix_Euem_ClientConnect).
struct ClientConnect {
  std::string ClientMachineIP;
  std::string ClientMachineName;
  int32_t EUEMVersion = 0;
  std::string InstanceId;
  int32_t PassthroughClientSessionId = 0;
  int32_t PassthroughClientSessionTimestamp = 0;
  std::string ProcessId;
  int32_t SessionID = 0;
  logging::Time Timestamp;
  std::string UserName;
  std::string WinstationName;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
