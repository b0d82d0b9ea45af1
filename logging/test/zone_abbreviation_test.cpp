#include "zone_abbreviation.h"

#include <gtest/gtest.h>

namespace logging {
namespace {

TEST(ZoneAbbreviationTest, ShortTextForEveryKindOfZone) {
  const struct {
    WindowsZone zone;
    const char* text;
  } cases[] = {
      // No daylight saving and no offset: UTC, whatever the key says.
      {{"UTC", 0, false, false}, "UTC"},
      {{"Greenwich Standard Time", 0, false, false}, "UTC"},
      {{"", 0, false, false}, "UTC"},
      // Zones of the table, in winter and in summer.
      {{"W. Europe Standard Time", 3600, true, false}, "CET"},
      {{"W. Europe Standard Time", 7200, true, true}, "CEST"},
      {{"GMT Standard Time", 0, true, false}, "GMT"},
      {{"GMT Standard Time", 3600, true, true}, "BST"},
      {{"Eastern Standard Time", -18000, true, false}, "EST"},
      {{"Eastern Standard Time", -14400, true, true}, "EDT"},
      {{"Pacific Standard Time", -25200, true, true}, "PDT"},
      {{"Tokyo Standard Time", 32400, false, false}, "JST"},
      {{"Newfoundland Standard Time", -9000, true, false}, "NST"},
      // Unlisted zones: the numeric offset, also for half and quarter hours and below zero.
      {{"India Standard Time", 19800, false, false}, "+0530"},
      {{"Nepal Standard Time", 20700, false, false}, "+0545"},
      {{"E. South America Standard Time", -10800, false, false}, "-0300"},
      {{"Morocco Standard Time", 0, true, false}, "+0000"},
      // The key is matched exactly: a localised display name is no key.
      {{"Mitteleurop\xC3\xA4ische Sommerzeit", 7200, true, true}, "+0200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone.key) + " " + std::to_string(c.zone.offsetSeconds));
    const std::string text = ZoneAbbreviation(c.zone);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find(' '), std::string::npos);
  }
}

}  // namespace
}  // namespace logging
