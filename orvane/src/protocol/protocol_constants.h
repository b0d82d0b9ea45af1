#pragma once

#include <cstdint>

namespace orvane {

// Beacon protocol version, sent as "vv" and in the web request tag.
inline constexpr int32_t PROTOCOL_VERSION = 3;
// Platform type of this SDK, sent as "pt" in beacons and in request URLs.
inline constexpr int32_t PLATFORM_TYPE_ORVANE = 1;

}  // namespace orvane
