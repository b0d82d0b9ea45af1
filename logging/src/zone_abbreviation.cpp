/*
 * Picks a short zone text from a zone's registry key, offset and daylight flags. ZoneAbbreviation
 * tries plain UTC first, then an exact match of the key in a fixed table, and last the offset in
 * digits, so an unknown key still gets a text.
 */
#include "zone_abbreviation.h"

#include <cstdlib>

#include <fmt/format.h>

namespace logging {
namespace {

// Zones without daylight saving repeat the standard text as the daylight one, so either flag value
// gives a usable result.
struct Abbreviations {
  std::string_view key;
  std::string_view standard;
  std::string_view daylight;
};

// The zones most hosts run in, by registry key name, with the abbreviations the IANA zone
// database gives their main city. Zones whose abbreviation is ambiguous across regions (such as
// IST) are left to the numeric form.
constexpr Abbreviations kAbbreviations[] = {
    {"GMT Standard Time", "GMT", "BST"},
    {"W. Europe Standard Time", "CET", "CEST"},
    {"Central Europe Standard Time", "CET", "CEST"},
    {"Central European Standard Time", "CET", "CEST"},
    {"Romance Standard Time", "CET", "CEST"},
    {"GTB Standard Time", "EET", "EEST"},
    {"E. Europe Standard Time", "EET", "EEST"},
    {"FLE Standard Time", "EET", "EEST"},
    {"Russian Standard Time", "MSK", "MSK"},
    {"South Africa Standard Time", "SAST", "SAST"},
    {"Eastern Standard Time", "EST", "EDT"},
    {"Central Standard Time", "CST", "CDT"},
    {"Mountain Standard Time", "MST", "MDT"},
    {"US Mountain Standard Time", "MST", "MST"},
    {"Pacific Standard Time", "PST", "PDT"},
    {"Alaskan Standard Time", "AKST", "AKDT"},
    {"Hawaiian Standard Time", "HST", "HST"},
    {"Atlantic Standard Time", "AST", "ADT"},
    {"Newfoundland Standard Time", "NST", "NDT"},
    {"Tokyo Standard Time", "JST", "JST"},
    {"Korea Standard Time", "KST", "KST"},
    {"China Standard Time", "CST", "CST"},
    {"AUS Eastern Standard Time", "AEST", "AEDT"},
    {"E. Australia Standard Time", "AEST", "AEST"},
    {"Cen. Australia Standard Time", "ACST", "ACDT"},
    {"AUS Central Standard Time", "ACST", "ACST"},
    {"W. Australia Standard Time", "AWST", "AWST"},
    {"New Zealand Standard Time", "NZST", "NZDT"},
};

}  // namespace

std::string ZoneAbbreviation(const WindowsZone& zone) {
  // The daylight test matters: "GMT Standard Time" has offset 0 in winter but observes daylight
  // saving, so it goes on to the table and gives "GMT".
  if (zone.offsetSeconds == 0 && !zone.observesDaylight) return "UTC";
  for (const Abbreviations& a : kAbbreviations) {
    if (a.key == zone.key) return std::string(zone.daylight ? a.daylight : a.standard);
  }
  // The sign is written separately because abs drops it: -12600 seconds make 210 minutes, so
  // "-0330". Seconds beyond a whole minute are cut off.
  const int minutes = std::abs(zone.offsetSeconds) / 60;
  return fmt::format("{}{:02d}{:02d}", zone.offsetSeconds < 0 ? '-' : '+', minutes / 60,
                     minutes % 60);
}

}  // namespace logging
