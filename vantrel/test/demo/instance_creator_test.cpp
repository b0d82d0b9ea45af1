/*
 * These tests pin the text form of WmiDateTime and the complete property set of the instance
 * CreateClientStartup builds. Time comes from a fake clock set to a fixed instant, so each
 * expected stamp can be computed exactly, and the last test moves that clock to show that the
 * stamp affects the hash.
 */
#include "demo/instance_creator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

namespace vantrel::demo {
namespace {

using namespace std::chrono_literals;

// Adds both parts into one duration since the clock's epoch, so nanos supplies the fraction of the
// second.
logging::Time AtNanos(int64_t seconds, int64_t nanos) {
  return logging::Time::Utc(
      logging::Time::Instant(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(WmiDateTimeTest, LocalTimeWithSixTruncatedFractionDigits) {
  const logging::Time t = AtNanos(1591012800, 123456789);
  // The expected text is built from the local fields, so the test holds in any time zone.
  const logging::Time::Fields local = t.ToLocal().Civil();
  char expected[32];
  std::snprintf(expected, sizeof expected, "%04d%02d%02d%02d%02d%02d.123456", local.year,
                local.month, local.day, local.hour, local.minute, local.second);
  // The fraction is cut, not rounded: 123456789 ns gives .123456, where rounding would give
  // .123457. The length is 14 digits, a dot and 6 digits, 21 in all.
  EXPECT_EQ(WmiDateTime(t), expected);
  EXPECT_EQ(WmiDateTime(t).size(), 21u);
  // A whole second still has its six fraction digits.
  EXPECT_EQ(WmiDateTime(AtNanos(1591012800, 0)).substr(14), ".000000");
  // 999 ns is below one microsecond and vanishes entirely.
  EXPECT_EQ(WmiDateTime(AtNanos(1591012800, 999)).substr(14), ".000000");
  EXPECT_TRUE(std::regex_match(WmiDateTime(t), std::regex(R"(\d{14}\.\d{6})")));
}

TEST(CreateClientStartupTest, FabricatesAClientStartupStampedWithOneClockReading) {
  logging::FakeClock clock(AtNanos(1591012800, 250000000));
  const models::GenericInstancePtr instance = CreateClientStartup(clock);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->Class, "Citrix_Euem_ClientStartup");

  // The clock has not been advanced since the instance was made, so reading it again yields the
  // same stamp.
  const std::string stamp = WmiDateTime(clock.Now());
  const std::map<std::string, std::string> strings = {
      {"ApplicationName", "Demo Application"},
      {"Timestamp", stamp},
      {"ClientSendTimestamp", stamp},
      {"WflcaTimestamp", stamp},
      {"InstanceId", "InstanceID"},
      {"LaunchType", "LaunchType"},
      {"ProcessId", "ProcessId"},
  };
  // Whole maps are compared, so an extra property fails the test as well as a missing one.
  EXPECT_EQ(instance->StringProperties, strings);
  const std::map<std::string, int32_t> ints = {
      {"SessionID", 1}, {"AECD", 100},  {"BUCC", 200}, {"CFDCD", 300}, {"COCD", 400},
      {"IFDCD", 500},   {"LPWD", 600},  {"NRCD", 700}, {"NRWD", 800},  {"RECD", 900},
      {"REWD", 1000},   {"SCCD", 1100}, {"SCD", 1200}, {"SLCD", 1300}, {"TRWD", 1400},
  };
  EXPECT_EQ(instance->Int32Properties, ints);
  EXPECT_EQ(instance->BoolProperties, (std::map<std::string, bool>{{"IsSharedSession", false}}));
  EXPECT_TRUE(instance->TimeProperties.empty());
  EXPECT_TRUE(instance->StringArrayProperties.empty());
  EXPECT_TRUE(clock.Requested().empty());
}

TEST(CreateClientStartupTest, InstancesAMicrosecondApartHashDifferently) {
  logging::FakeClock clock(AtNanos(1591012800, 0));
  const auto first = CreateClientStartup(clock);
  // One microsecond is the smallest step the six-digit stamp can show; a smaller one could leave
  // both stamps equal.
  clock.Advance(1us);
  const auto second = CreateClientStartup(clock);
  EXPECT_NE(first->Hash(), second->Hash());
}

}  // namespace
}  // namespace vantrel::demo
