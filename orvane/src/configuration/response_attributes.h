#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "logging/time.h"

namespace orvane {

// What a server may set, as the SDK accepts it. The parser clamps every value from outside these
// bounds to the nearest one (with a warning naming the key), so no consumer sees a setting that
// could overflow the clock or the chunk arithmetic, or that would make the SDK send without pause.
inline constexpr std::chrono::nanoseconds MIN_SEND_INTERVAL = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds MAX_SEND_INTERVAL = std::chrono::hours(24);
// A beacon must hold the chunk headroom, a prefix and at least one record; larger beacons than
// the largest answer the SDK reads gain nothing.
inline constexpr int64_t MIN_BEACON_SIZE_BYTES = 2 * 1024;
inline constexpr int64_t MAX_BEACON_SIZE_BYTES = 1024 * 1024;
// Session duration and idle time limits: values of 0 or below switch the split off and pass
// unchanged; positive ones are at most a year.
inline constexpr std::chrono::nanoseconds MAX_SESSION_SPLIT_LIMIT = std::chrono::hours(24 * 365);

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
