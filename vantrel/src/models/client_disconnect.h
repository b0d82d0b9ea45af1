#pragma once

#include <cstdint>
#include <string>

#include "logging/time.h"

namespace vantrel::models {

// A client leaving a session (Citrix_Euem_ClientDisconnect).
struct ClientDisconnect {
  int32_t SessionID = 0;
  std::string InstanceId;
  std::string ProcessId;
  logging::Time Timestamp;
  std::string UserName;
  std::string WinstationName;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
