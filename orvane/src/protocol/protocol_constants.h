#pragma once

#include <cstdint>

namespace orvane {

// Beacon protocol version, sent as "vv" and in the web request tag.
inline constexpr int32_t PROTOCOL_VERSION = 3;
// Platform type of this SDK, sent as "pt" in beacons and in request URLs.
inline constexpr int32_t PLATFORM_TYPE_ORVANE = 1;
// Version of this SDK as the beacon protocol knows it: "va" in beacons and in request URLs.
inline constexpr const char* SDK_VERSION = "8.217.20300";
// The parent action id of records made directly on a session (or on anything that is not an
// action).
inline constexpr int32_t DEFAULT_ACTION_ID = 0;

}  // namespace orvane
