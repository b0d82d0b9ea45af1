#pragma once

#include <cstdint>
#include <string>

#include "logging/time.h"

namespace vantrel::models {

// Round-trip and latency metrics of a session (Citrix_Euem_RoundTrip); NetworkLatency
// and RoundtripTime are milliseconds.
struct RoundTrip {
  std::string InstanceId;
  std::string ProcessId;
  logging::Time Timestamp;
  int32_t FirstDrawRoundtripDuration = 0;
  int32_t FrameCutRoundtripDuration = 0;
  int32_t FrameSendRoundtripDuration = 0;
  int32_t InputBandwidthAvailable = 0;
  int32_t InputBandwidthUsed = 0;
  int32_t NetworkLatency = 0;
  int32_t OutputBandwidthAvailable = 0;
  int32_t OutputBandwidthUsed = 0;
  int32_t RoundtripTime = 0;
  int32_t SessionID = 0;
  int32_t TriggerRoundtripDuration = 0;
  int32_t WDTriggerRoundtripDuration = 0;

  // One line for log fields: the fields in this order as Name:value.
  std::string Dump() const;
};

}  // namespace vantrel::models
