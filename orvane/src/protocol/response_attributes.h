#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "logging/time.h"

namespace orvane {

// The SDK settings a server answer carries, in the units the SDK works with. Integers are 64-bit
// like the server's; durations are nanoseconds.
struct ResponseAttributes {
  int64_t MaxBeaconSizeInBytes = 0;
  std::chrono::nanoseconds MaxSessionDuration{0};
  int64_t MaxEventsPerSession = 0;
  std::chrono::nanoseconds SessionTimeout{0};
  std::chrono::nanoseconds SendInterval{0};
  int64_t VisitStoreVersion = 0;
  bool Capture = false;
  bool CaptureCrashes = false;
  bool CaptureErrors = false;
  int64_t TrafficControlPercentage = 0;
  std::string ApplicationID;
  // 0 stops data capture.
  int64_t Multiplicity = 0;
  int64_t ServerID = 0;
  std::string Status;
  // The time of the server's configuration, whole seconds, UTC; the zero time when none was given.
  logging::Time Timestamp;

  // Takes every value of `other`. Nothing of the receiver survives: the running set of a sending
  // context is thus always the last successful answer, with the defaults for what its form
  // cannot carry.
  void Merge(const ResponseAttributes& other);

  bool operator==(const ResponseAttributes& other) const = default;
};

// The values every parse starts from, and from which the default server configuration is built.
ResponseAttributes DefaultResponseAttributes();
// The values that stand for "nothing known": the start of a sending context and the body of a
// response made up for a request that could not be carried out.
ResponseAttributes UnsetResponseAttributes();

}  // namespace orvane
