#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "logging/time.h"

namespace logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Midsummer and midwinter noon, UTC.
const Time kSummer = Time::Local(Time::Instant(sys_days(2020y / 7 / 1)) + 12h);
const Time kWinter = Time::Local(Time::Instant(sys_days(2020y / 1 / 15)) + 12h);

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whatever zone the system is in, the zone text is one short word.
TEST(ZoneWindowsTest, TheZoneTextIsShortAndHasNoSpaces) {
  for (const Time& t : {kSummer, kWinter}) {
    const std::string name = t.ZoneName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 5u) << name;
    EXPECT_EQ(name.find(' '), std::string::npos) << name;
  }
}

// The Windows test run starts this program under several zones (Wine takes its zone from TZ)
// and says which texts it must see; without them there is nothing to compare.
TEST(ZoneWindowsTest, TheTimeTextOfTheZoneTheRunChose) {
  const std::string summer = Environment("VANTREL_EXPECT_SUMMER");
  const std::string winter = Environment("VANTREL_EXPECT_WINTER");
  if (summer.empty() || winter.empty()) GTEST_SKIP() << "no zone chosen by the test run";
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  GetDynamicTimeZoneInformation(&zone);
  std::string key;
  for (const wchar_t* c = zone.TimeZoneKeyName; *c != 0; ++c)
    key += *c < 128 ? static_cast<char>(*c) : '?';
  SCOPED_TRACE("zone key: " + key);
  EXPECT_EQ(kSummer.String(), summer);
  EXPECT_EQ(kWinter.String(), winter);
}

}  // namespace
}  // namespace logging
