#pragma once

#include <cstdint>
#include <string>

#include "logging/time.h"

namespace vantrel::models {

// Client-side launch metrics of a session (Citrix_Euem_ClientStartup); the
// upper-case fields are durations in milliseconds, except BUCC.
struct ClientStartup {
  int32_t AECD = 0;
  std::string ApplicationName;
  int32_t BUCC = 0;
  int32_t CFDCD = 0;
  logging::Time ClientSendTimestamp;
  int32_t COCD = 0;
  int32_t IFDCD = 0;
  std::string InstanceId;
  bool IsSharedSession = false;
  std::string LaunchType;
  int32_t LPWD = 0;
  int32_t NRCD = 0;
  int32_t NRWD = 0;
  std::string ProcessId;
  int32_t RECD = 0;
  int32_t REWD = 0;
  int32_t SCCD = 0;
  int32_t SCD = 0;
  int32_t SessionID = 0;
  int32_t SLCD = 0;
  logging::Time Timestamp;
  int32_t TRWD = 0;
  logging::Time WflcaTimestamp;
  // Whether Timestamp and WflcaTimestamp were read from the instance; false where the parser put
  // in the time of parsing instead. Not part of the dump.
  bool TimestampRead = true;
  bool WflcaTimestampRead = true;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
