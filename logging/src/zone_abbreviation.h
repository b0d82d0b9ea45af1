#pragma once

#include <string>
#include <string_view>

namespace logging {

// What Windows tells about the local zone at one instant.
struct WindowsZone {
  // The zone's registry key name, such as "W. Europe Standard Time": the same on every system,
  // unlike its display names, which are localised.
  std::string_view key;
  int offsetSeconds = 0;
  // Whether the zone has daylight saving at all, and whether it is in force at the instant.
  bool observesDaylight = false;
  bool daylight = false;
};

// The short zone text of the time text, without spaces: "UTC" for a zero offset in a zone
// without daylight saving, the usual abbreviation of a well-known zone ("CET", "CEST", "GMT",
// "BST", "EST", "PDT"), otherwise the offset in its numeric form ("+0530", "-0300").
std::string ZoneAbbreviation(const WindowsZone& zone);

}  // namespace logging
