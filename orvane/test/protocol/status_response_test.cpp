/*
 * Pins down how a response from the server is read: the wait it asks for in its header, the status
 * codes that count as errors, and the attribute sets that go with it. The header cases run as one
 * parameterized test: each builds a response around a memory logger, asks it for the wait, then
 * checks both the result and the log entry that explains any departure from the header. The
 * remaining tests cover how a response is put together, the two fixed attribute sets and the
 * merging of one set into another.
 */
#include "protocol/status_response.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/memory_logger.h"
#include "sending/delivery_options.h"

namespace orvane {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct RetryCase {
  // Becomes the suffix of the generated test's name, so it must be unique in the table and made of
  // letters and digits.
  std::string name;
  // An empty vector differs from nullopt: the header's name is then in the map, but without a
  // value. Both cases expect the default wait and the "not available" entry.
  std::optional<std::vector<std::string>> values;  // nullopt: no header at all
  std::string headerName;
  nanoseconds want;
  std::optional<std::string> message;  // the entry expected, if any
  // The default is the text of the 10 minute fallback, so clamped cases must override it with the
  // bound that was applied.
  std::string usingText = "10m0s";     // its field "using"
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RetryCase; without it a failure would print the parameter's raw bytes.
void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << c.name;
}

class RetryAfterTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfterTest, ReadsHeader) {
  const RetryCase& c = GetParam();
  auto log = std::make_shared<logging::MemoryLogger>();
  HttpHeaders headers;
  if (c.values) headers[c.headerName] = *c.values;
  StatusResponse response = NewStatusResponse(log, UnsetResponseAttributes(), 429, headers);

  // The default options are passed in, so changing their retryAfter values can call for new
  // expected waits in the table.
  EXPECT_EQ(response.GetRetryAfter(core::DeliveryOptions{}.retryAfter), c.want);
  if (!c.message) {
    // A value that is used as sent must leave no entry at all, of whatever level.
    EXPECT_TRUE(log->Entries().empty());
    return;
  }
  auto entry = log->Find(*c.message);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->Field("using"), c.usingText);
  // These literals repeat kClamped and kBadNumber, which are declared further down. If only the
  // constant for clamping were reworded, its cases would fall through to the last branch and lose
  // their key and value checks without failing.
  if (*c.message == "Server value out of range, clamped") {
    EXPECT_EQ(entry->level, logging::Level::Warning);
    EXPECT_EQ(entry->Field("key"), "retry-after");
    // Calling front() needs a header with a value; each table case that expects clamping or a
    // parse error has one.
    EXPECT_EQ(entry->Field("value"), c.values->front());
  } else if (*c.message == "Could not parse the header to a number") {
    EXPECT_EQ(entry->level, logging::Level::Error);
    EXPECT_EQ(entry->Field("header"), c.values->front());
  } else {
    EXPECT_EQ(entry->level, logging::Level::Warning);
  }
}

const std::string kBadNumber = "Could not parse the header to a number";
const std::string kMissing = "the retry after header is not available";
const std::string kClamped = "Server value out of range, clamped";

// The clamp is inclusive: 6300 s is exactly 105 min and passes silently, while 6301 s is cut to it
// and logged. 9223372036854775807 still parses as a 64-bit number and is clamped, which has to
// happen before seconds become nanoseconds, as that product would overflow. One more no longer
// parses, so it gives the 10 min fallback instead of the upper bound.
INSTANTIATE_TEST_SUITE_P(
    Headers, RetryAfterTest,
    ::testing::Values(
        RetryCase{"Seconds", std::vector<std::string>{"120"}, "retry-after", minutes(2), {}},
        // A wait the server asks for lies between 1 s and the cache's record age (105 min): no
        // request storm, no pause that outlasts the cached records or overflows the clock.
        RetryCase{"Zero", std::vector<std::string>{"0"}, "retry-after", seconds(1), kClamped, "1s"},
        RetryCase{"Negative", std::vector<std::string>{"-30"}, "retry-after", seconds(1), kClamped,
                  "1s"},
        RetryCase{"HalfAnHour", std::vector<std::string>{"1800"}, "retry-after", minutes(30), {}},
        RetryCase{"RecordAge", std::vector<std::string>{"6300"}, "retry-after", minutes(105), {}},
        RetryCase{"OverTheRecordAge", std::vector<std::string>{"6301"}, "retry-after", minutes(105),
                  kClamped, "1h45m0s"},
        RetryCase{"OneDay", std::vector<std::string>{"86400"}, "retry-after", minutes(105),
                  kClamped, "1h45m0s"},
        RetryCase{"Largest", std::vector<std::string>{"9223372036854775807"}, "retry-after",
                  minutes(105), kClamped, "1h45m0s"},
        RetryCase{"Smallest", std::vector<std::string>{"-9223372036854775808"}, "retry-after",
                  seconds(1), kClamped, "1s"},
        RetryCase{"BeyondTheLargest", std::vector<std::string>{"9223372036854775808"},
                  "retry-after", minutes(10), kBadNumber},
        RetryCase{"NameWithoutCase", std::vector<std::string>{"7"}, "Retry-After", seconds(7), {}},
        RetryCase{
            "FirstValueCounts", std::vector<std::string>{"5", "9"}, "RETRY-AFTER", seconds(5), {}},
        RetryCase{"HttpDate", std::vector<std::string>{"Wed, 21 Oct 2015 07:28:00 GMT"},
                  "retry-after", minutes(10), kBadNumber},
        RetryCase{"Text", std::vector<std::string>{"soon"}, "retry-after", minutes(10), kBadNumber},
        RetryCase{"Fraction", std::vector<std::string>{"1.5"}, "retry-after", minutes(10),
                  kBadNumber},
        RetryCase{"Missing", std::nullopt, "retry-after", minutes(10), kMissing},
        RetryCase{"Empty", std::vector<std::string>{""}, "retry-after", minutes(10), kMissing},
        RetryCase{"NoValues", std::vector<std::string>{}, "retry-after", minutes(10), kMissing}),
    [](const ::testing::TestParamInfo<RetryCase>& p) { return p.param.name; });

TEST(StatusResponseTest, NewStatusResponseKeepsItsParts) {
  auto log = std::make_shared<logging::MemoryLogger>();
  HttpHeaders headers;
  headers["Content-Type"].push_back("text/plain");
  ResponseAttributes attributes = DefaultResponseAttributes();
  attributes.ServerID = 4;
  StatusResponse response = NewStatusResponse(log, attributes, 200, headers);
  EXPECT_EQ(response.ResponseCode, 200);
  EXPECT_EQ(response.ResponseAttributes, attributes);
  // Stored as "Content-Type" and found as "content-type": the map ignores case in names.
  EXPECT_EQ(response.Headers.at("content-type"), std::vector<std::string>{"text/plain"});
  // Compares pointers: the response must hold this very logger.
  EXPECT_EQ(response.log, log);
  EXPECT_FALSE(response.IsErroneous());
  // Codes count as erroneous from 400 up, so 399 does not, and neither does the negative code
  // below.
  EXPECT_FALSE(NewStatusResponse(log, attributes, 399, {}).IsErroneous());
  EXPECT_TRUE(NewStatusResponse(log, attributes, 400, {}).IsErroneous());
  EXPECT_FALSE(NewStatusResponse(log, attributes, -1, {}).IsErroneous());
}

TEST(ResponseAttributesTest, FixedSets) {
  ResponseAttributes d = DefaultResponseAttributes();
  EXPECT_EQ(d.MaxBeaconSizeInBytes, 30720);
  EXPECT_EQ(d.MaxSessionDuration, std::chrono::milliseconds(-1));
  EXPECT_EQ(d.MaxEventsPerSession, -1);
  EXPECT_EQ(d.SessionTimeout, std::chrono::milliseconds(-1));
  EXPECT_EQ(d.SendInterval, seconds(120));
  EXPECT_EQ(d.VisitStoreVersion, 1);
  EXPECT_TRUE(d.Capture && d.CaptureCrashes && d.CaptureErrors);
  EXPECT_EQ(d.TrafficControlPercentage, 100);
  EXPECT_EQ(d.Multiplicity, 1);
  EXPECT_EQ(d.ServerID, 1);
  EXPECT_TRUE(d.ApplicationID.empty() && d.Status.empty() && d.Timestamp.IsZero());

  // Shares the beacon size and the -1 limits with the default set, but has capture off, a zero
  // send interval and server -1.
  ResponseAttributes u = UnsetResponseAttributes();
  EXPECT_EQ(u.MaxBeaconSizeInBytes, 30720);
  EXPECT_EQ(u.MaxSessionDuration, std::chrono::milliseconds(-1));
  EXPECT_EQ(u.MaxEventsPerSession, -1);
  EXPECT_EQ(u.SessionTimeout, std::chrono::milliseconds(-1));
  EXPECT_EQ(u.SendInterval, nanoseconds(0));
  EXPECT_EQ(u.VisitStoreVersion, 0);
  // Joined with || so that one flag left on fails the check; with && a single false flag would be
  // enough to pass.
  EXPECT_FALSE(u.Capture || u.CaptureCrashes || u.CaptureErrors);
  EXPECT_EQ(u.TrafficControlPercentage, 0);
  EXPECT_EQ(u.Multiplicity, 0);
  EXPECT_EQ(u.ServerID, -1);
  EXPECT_TRUE(u.ApplicationID.empty() && u.Status.empty() && u.Timestamp.IsZero());
}

TEST(ResponseAttributesTest, MergeTakesEveryValueOfTheOther) {
  ResponseAttributes running = DefaultResponseAttributes();
  // These fields get values that differ from the unset ones, so a merge that skipped unset fields
  // would leave 30 s or "old" behind and be noticed.
  running.SessionTimeout = seconds(30);
  running.ApplicationID = "old";
  running.Status = "old";
  running.Timestamp = logging::Time::Utc(logging::Time::Instant(seconds(100)));

  ResponseAttributes answer = UnsetResponseAttributes();
  answer.MaxBeaconSizeInBytes = 1024;
  answer.ServerID = 7;
  running.Merge(answer);
  // Merging replaces the whole set: even the other's unset values win, so nothing of the running
  // set survives.
  EXPECT_EQ(running, answer);
  // Checked apart from the comparison above, so the result does not rest on operator== covering
  // these two fields.
  EXPECT_EQ(running.SessionTimeout, std::chrono::milliseconds(-1));
  EXPECT_TRUE(running.Timestamp.IsZero());
}

}  // namespace
}  // namespace orvane
