/*
 * Checks how durations and times are turned into text, and how time arithmetic behaves up to the
 * ends of its 64-bit nanosecond range. Two tables feed parameterized tests that compare exact
 * strings; the remaining tests cover civil fields, Unix conversions and saturation. Local times
 * depend on the process-wide TZ setting, so a test that needs a certain zone sets it before
 * calling Time::Local and holds it until its checks are done.
 */
#include "logging/time.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "scoped_time_zone.h"

namespace logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Builds an instant from a UTC date plus the time since midnight. Dates must lie between 1677 and
// 2262, the span that 64-bit nanoseconds around 1970 can hold.
Time::Instant At(year_month_day date, nanoseconds since_midnight = 0ns) {
  return Time::Instant(sys_days(date)) + since_midnight;
}

struct DurationCase {
  nanoseconds duration;
  const char* text;
};

class FormatDurationTest : public testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, WritesCompactUnitForm) {
  EXPECT_EQ(FormatDuration(GetParam().duration), GetParam().text);
}

// Below one second a single unit with a fraction is used, without rounding up: 999999999ns stays
// 999.999999ms. From a minute on, the smaller units are printed even when zero, as in 1h0m0s. The
// minimum ends in 808 and the maximum in 807: the minimum has no positive counterpart in 64 bits,
// so a formatter cannot simply negate it.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDurationTest,
    testing::Values(DurationCase{0ns, "0s"}, DurationCase{1ns, "1ns"}, DurationCase{999ns, "999ns"},
                    DurationCase{1us, "1\u00b5s"}, DurationCase{1500ns, "1.5\u00b5s"},
                    DurationCase{1ms, "1ms"}, DurationCase{100ms, "100ms"},
                    DurationCase{999999999ns, "999.999999ms"}, DurationCase{1s, "1s"},
                    DurationCase{2750ms, "2.75s"}, DurationCase{10s, "10s"},
                    DurationCase{1s + 1ns, "1.000000001s"}, DurationCase{90s, "1m30s"},
                    DurationCase{1h, "1h0m0s"}, DurationCase{26h + 3min + 4s, "26h3m4s"},
                    DurationCase{30min, "30m0s"}, DurationCase{-1500ms, "-1.5s"},
                    DurationCase{-1ns, "-1ns"}, DurationCase{-90s, "-1m30s"},
                    DurationCase{nanoseconds::max(), "2562047h47m16.854775807s"},
                    DurationCase{nanoseconds::min(), "-2562047h47m16.854775808s"}));

struct TimeCase {
  const char* name;
  const char* zone;  // POSIX TZ for local times; nullptr for UTC
  Time::Instant instant;
  const char* text;
  const char* rfc3339;
};

class TimeTextTest : public testing::TestWithParam<TimeCase> {};

TEST_P(TimeTextTest, WritesDateAndTimeText) {
  const TimeCase& c = GetParam();
#ifdef _WIN32
  if (c.zone != nullptr) GTEST_SKIP() << "local zones are set through TZ on Linux only";
  const Time t = Time::Utc(c.instant);
#else
  // Stays empty for UTC rows, leaving TZ alone. It is declared outside the if so that the zone
  // lasts through both comparisons and is restored when the test ends.
  std::optional<test::ScopedTimeZone> zone;
  if (c.zone != nullptr) zone.emplace(c.zone);
  const Time t = c.zone != nullptr ? Time::Local(c.instant) : Time::Utc(c.instant);
#endif
  EXPECT_EQ(t.String(), c.text);
  EXPECT_EQ(t.Rfc3339Nano(), c.rfc3339);
}

// Trailing zeros of the fraction are dropped, and a zero offset is written as Z in the second
// form, even for a local zone. One nanosecond before 1970 must borrow from the previous second,
// giving 23:59:59.999999999. Berlin adds two hours in May (08:15 becomes 10:15) and one in
// December, where 23:30 moves into the next year. In BerlinLatest, adding two hours to the largest
// instant would overflow 64-bit nanoseconds, so the offset has to be applied in a wider or coarser
// form.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeTextTest,
    testing::Values(
        TimeCase{"UtcFraction", nullptr, At(2020y / 5 / 12, 8h + 15min + 30s + 123400us),
                 "2020-05-12 08:15:30.1234 +0000 UTC", "2020-05-12T08:15:30.1234Z"},
        TimeCase{"UtcWholeSecond", nullptr, At(2020y / 6 / 1, 12h), "2020-06-01 12:00:00 +0000 UTC",
                 "2020-06-01T12:00:00Z"},
        TimeCase{"UtcNanosecond", nullptr, At(2020y / 6 / 1, 1ns),
                 "2020-06-01 00:00:00.000000001 +0000 UTC", "2020-06-01T00:00:00.000000001Z"},
        TimeCase{"UtcBeforeEpoch", nullptr, At(1970y / 1 / 1) - 1ns,
                 "1969-12-31 23:59:59.999999999 +0000 UTC", "1969-12-31T23:59:59.999999999Z"},
        TimeCase{"BerlinSummer", test::kBerlin, At(2020y / 5 / 12, 8h + 15min + 30s + 123400us),
                 "2020-05-12 10:15:30.1234 +0200 CEST", "2020-05-12T10:15:30.1234+02:00"},
        TimeCase{"BerlinWinterNextDay", test::kBerlin, At(2020y / 12 / 31, 23h + 30min),
                 "2021-01-01 00:30:00 +0100 CET", "2021-01-01T00:30:00+01:00"},
        TimeCase{"NewYorkWinter", test::kNewYork, At(2020y / 1 / 15, 12h + 500ms),
                 "2020-01-15 07:00:00.5 -0500 EST", "2020-01-15T07:00:00.5-05:00"},
        TimeCase{"LocalUtc", "UTC0", At(2020y / 6 / 1, 12h), "2020-06-01 12:00:00 +0000 UTC",
                 "2020-06-01T12:00:00Z"},
        // The ends of the range; a zone's offset carries them past the range in wall-clock time.
        TimeCase{"UtcLatest", nullptr, Time::Instant::max(),
                 "2262-04-11 23:47:16.854775807 +0000 UTC", "2262-04-11T23:47:16.854775807Z"},
        TimeCase{"UtcEarliest", nullptr, Time::Instant::min(),
                 "1677-09-21 00:12:43.145224192 +0000 UTC", "1677-09-21T00:12:43.145224192Z"},
        TimeCase{"BerlinLatest", test::kBerlin, Time::Instant::max(),
                 "2262-04-12 01:47:16.854775807 +0200 CEST", "2262-04-12T01:47:16.854775807+02:00"},
        TimeCase{"FixedZoneEarliest", "EST5", Time::Instant::min(),
                 "1677-09-20 19:12:43.145224192 -0500 EST", "1677-09-20T19:12:43.145224192-05:00"}),
    [](const testing::TestParamInfo<TimeCase>& p) { return p.param.name; });

#ifndef _WIN32
TEST(TimeTest, LocalTimeKnowsItsZoneAndCivilFields) {
  test::ScopedTimeZone zone(test::kBerlin);
  const Time t = Time::Local(At(2020y / 5 / 12, 8h + 15min + 30s + 123400us));
  EXPECT_EQ(t.OffsetSeconds(), 7200);
  EXPECT_EQ(t.ZoneName(), "CEST");
  const Time::Fields f = t.Civil();
  // Compared as one vector so a failure shows all seven fields together. The hour is 8 + 2, and
  // 123400us is 123,400,000ns.
  EXPECT_EQ(
      (std::vector<int64_t>{f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanosecond}),
      (std::vector<int64_t>{2020, 5, 12, 10, 15, 30, 123400000}));
  // The same instant in UTC.
  EXPECT_EQ(t.ToUtc().Civil().hour, 8);
  // Equality looks at the instant and ignores the zone: one side is local, the other UTC.
  EXPECT_EQ(t.ToUtc(), t);
}
#endif

// Whatever the machine's zone, the local text is the UTC instant moved by the zone's offset.
TEST(TimeTest, LocalTextAgreesWithZoneOffset) {
  const Time t = Time::Local(At(2020y / 5 / 12, 8h + 15min + 30s + 123400us));
  const int offset = t.OffsetSeconds();
  // Moving the instant by the offset makes its UTC text show the local wall clock, which gives an
  // expected value without knowing the zone.
  const Time shifted = Time::Utc(t.instant() + seconds(offset));
  // Keeps 10 date characters, a space, 8 for the time and 5 for the fraction, cutting off the UTC
  // suffix.
  const std::string date = shifted.String().substr(0, 24);  // "2020-05-12 08:15:30.1234"
  // The sign is handled separately so that hours and minutes stay positive: an offset of -16200
  // seconds gives 270 minutes and " -0430 ".
  const int minutes = std::abs(offset) / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, " %c%02d%02d ", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  EXPECT_EQ(t.String(), date + zone + t.ZoneName());
  EXPECT_FALSE(t.ZoneName().empty());
}

TEST(TimeTest, UnixConversions) {
  // The second argument selects UTC; without it the result is local, as checked below. The seconds
  // part is 2020-06-01 12:00:00 UTC.
  const Time t = Time::FromUnixNanos(1591012800'123456789, true);
  EXPECT_TRUE(t.IsUtc());
  EXPECT_EQ(t.UnixNanos(), 1591012800'123456789);
  EXPECT_EQ(t.UnixMillis(), 1591012800'123);
  // Truncated toward zero, also before the epoch.
  EXPECT_EQ(Time::FromUnixNanos(-1'999'999, true).UnixMillis(), -1);
  EXPECT_FALSE(Time::FromUnixNanos(5).IsUtc());
  // A default Time is the zero value and counts as UTC.
  EXPECT_TRUE(Time().IsZero());
  EXPECT_TRUE(Time().IsUtc());
  EXPECT_FALSE(t.IsZero());
}

TEST(TimeTest, ArithmeticKeepsZone) {
  const Time t = Time::Utc(At(2020y / 6 / 1, 12h));
  const Time later = t + 90s;
  EXPECT_TRUE(later.IsUtc());
  EXPECT_EQ(later - t, 90s);
  EXPECT_EQ((later - 90s), t);
  EXPECT_LT(t, later);
  EXPECT_EQ(later.String(), "2020-06-01 12:01:30 +0000 UTC");
}

// Durations from outside (server settings, metrics) meet the clock here: the result holds at
// the ends of the range instead of wrapping to the other end.
TEST(TimeTest, ArithmeticSaturatesAtTheEndsOfTheRange) {
  // One start lies after 1970 and one before, because overflow depends on the side: adding the
  // longest duration to t passes the upper end, while adding the most negative one to a 1960 time
  // passes the lower end.
  const Time t = Time::Utc(At(2020y / 6 / 1, 12h));
  const Time early = Time::Utc(At(1960y / 1 / 1));
  struct Case {
    const char* name;
    Time got;
    Time want;
  };
  // Subtracting the most negative duration cannot be done by negating and adding, since that
  // negation overflows. From the earliest time the true result is in range: the two minimums
  // cancel to zero, which equals Time().
  const Case cases[] = {
      {"latest plus 1ns", Time::Max() + 1ns, Time::Max()},
      {"earliest minus 1ns", Time::Min() - 1ns, Time::Min()},
      {"plus the longest duration", t + nanoseconds::max(), Time::Max()},
      {"plus the most negative duration", early + nanoseconds::min(), Time::Min()},
      {"minus the longest duration", early - nanoseconds::max(), Time::Min()},
      {"minus the most negative duration", t - nanoseconds::min(), Time::Max()},
      {"earliest minus the most negative duration", Time::Min() - nanoseconds::min(), Time()},
      {"in range", t + 24h - 24h, t},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
  // The full span is about twice what a duration can hold, so differences saturate too. Latest
  // minus t fits, because t is after 1970, and must be exact.
  EXPECT_EQ(Time::Max() - Time::Min(), nanoseconds::max());
  EXPECT_EQ(Time::Min() - Time::Max(), nanoseconds::min());
  EXPECT_EQ(Time::Max() - t, Time::Max().instant() - t.instant());
  // A saturated result keeps its zone setting instead of turning into UTC.
  EXPECT_FALSE((Time::Max(false) + 1h).IsUtc());
}

}  // namespace
}  // namespace logging
