#pragma once

#include <cstdint>
#include <string>

#include "logging/time.h"

namespace vantrel::models {

// Server-side launch metrics of a session (Citrix_Euem_ServerStartup); the upper-case
// fields are durations in milliseconds.
struct ServerStartup {
  std::string InstanceId;
  std::string ProcessId;
  logging::Time Timestamp;
  logging::Time EndTime;
  logging::Time StartTime;
  int32_t CASD = 0;
  int32_t CONSD = 0;
  int32_t COSD = 0;
  int32_t DMSD = 0;
  int32_t LESD = 0;
  int32_t PCSD = 0;
  int32_t PLSD = 0;
  int32_t PNCOSD = 0;
  int32_t SCSD = 0;
  int32_t SessionID = 0;
  int32_t SSSD = 0;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
