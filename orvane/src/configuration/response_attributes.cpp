/*
 * Supplies the two starting sets of server settings and the merge that replaces one set by
 * another. Both sets agree on the beacon size and the three limits of -1, and differ in everything
 * else they assign.
 */
#include "configuration/response_attributes.h"

namespace orvane {

// Empty strings and a zero `Timestamp` in `other` overwrite too.
void ResponseAttributes::Merge(const ResponseAttributes& other) {
  *this = other;
}

ResponseAttributes DefaultResponseAttributes() {
  ResponseAttributes a;
  a.MaxBeaconSizeInBytes = 30 * 1024;
  a.MaxSessionDuration = std::chrono::milliseconds(-1);
  a.MaxEventsPerSession = -1;
  a.SessionTimeout = std::chrono::milliseconds(-1);
  a.SendInterval = std::chrono::seconds(120);
  a.VisitStoreVersion = 1;
  a.Capture = true;
  a.CaptureCrashes = true;
  a.CaptureErrors = true;
  a.TrafficControlPercentage = 100;
  a.Multiplicity = 1;
  a.ServerID = 1;
  return a;
}

ResponseAttributes UnsetResponseAttributes() {
  ResponseAttributes a;
  a.MaxBeaconSizeInBytes = 30 * 1024;
  a.MaxSessionDuration = std::chrono::milliseconds(-1);
  a.MaxEventsPerSession = -1;
  a.SessionTimeout = std::chrono::milliseconds(-1);
  // Zero lies below MIN_SEND_INTERVAL, so it cannot be confused with an interval inside the server
  // bounds.
  a.SendInterval = std::chrono::nanoseconds(0);
  a.VisitStoreVersion = 0;
  a.Capture = false;
  a.CaptureCrashes = false;
  a.CaptureErrors = false;
  a.TrafficControlPercentage = 0;
  a.Multiplicity = 0;
  a.ServerID = -1;
  return a;
}

}  // namespace orvane
