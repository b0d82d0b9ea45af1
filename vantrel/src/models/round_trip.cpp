/*
 * Writes a round-trip record as one line by chaining a RecordDump call per field.
 */
#include "models/round_trip.h"

#include "models/record_dump.h"

namespace vantrel::models {

std::string RoundTrip::Dump() const {
  // The temporary RecordDump lasts until the whole chain has run, and str() returns a string of
  // its own. Unset fields are still written: an empty InstanceId and ProcessId give "{InstanceId:
  // ProcessId: ", and an unset number shows as 0.
  return RecordDump()
      .Add("InstanceId", InstanceId)
      .Add("ProcessId", ProcessId)
      .Add("Timestamp", Timestamp)
      .Add("FirstDrawRoundtripDuration", FirstDrawRoundtripDuration)
      .Add("FrameCutRoundtripDuration", FrameCutRoundtripDuration)
      .Add("FrameSendRoundtripDuration", FrameSendRoundtripDuration)
      .Add("InputBandwidthAvailable", InputBandwidthAvailable)
      .Add("InputBandwidthUsed", InputBandwidthUsed)
      .Add("NetworkLatency", NetworkLatency)
      .Add("OutputBandwidthAvailable", OutputBandwidthAvailable)
      .Add("OutputBandwidthUsed", OutputBandwidthUsed)
      .Add("RoundtripTime", RoundtripTime)
      .Add("SessionID", SessionID)
      .Add("TriggerRoundtripDuration", TriggerRoundtripDuration)
      .Add("WDTriggerRoundtripDuration", WDTriggerRoundtripDuration)
      .str();
}

}  // namespace vantrel::models
