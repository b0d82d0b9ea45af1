/*
 * Checks how a server answer becomes a set of response attributes. The parser takes two forms,
 * key=value pairs opened by type=m and a JSON object, and falls back to the defaults with one
 * logged error when a body is neither. Most tests are tables: a case holds a body and a change,
 * the change is applied to the defaults, and the result is compared with what ParseResponse
 * returns. Further tests cover the nesting limit, the wording of errors, and the clamping of
 * values that lie outside the SDK's bounds. A memory logger records what the parser reports, so
 * warnings and errors are checked along with the attributes.
 */
#include "protocol/response_parser.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "logging/memory_logger.h"

namespace orvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Expected attributes: the defaults with a change applied.
ResponseAttributes DefaultsWith(const std::function<void(ResponseAttributes&)>& change) {
  // The whole set is compared, so a case also fails when the parser touches an attribute that its
  // change does not mention.
  ResponseAttributes a = DefaultResponseAttributes();
  change(a);
  return a;
}

// The name becomes the suffix of the generated test, so it must be unique within its suite and
// made of letters and digits.
struct ParseCase {
  std::string name;
  std::string body;
  std::function<void(ResponseAttributes&)> change;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name on
// failure instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ResponseParserTest : public ::testing::TestWithParam<ParseCase> {
 protected:
  // Declared before parser_, which is initialised from it; members are built in declaration order.
  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  ResponseParser parser_{log_};
};

TEST_P(ResponseParserTest, ReadsBody) {
  const ParseCase& c = GetParam();
  // An ignored pair or a kept default is no error, so the log is checked as well as the
  // attributes.
  EXPECT_EQ(parser_.ParseResponse(c.body), DefaultsWith(c.change));
  EXPECT_FALSE(log_->Contains("could not parse the JSON response"));
}

// For bodies that must leave the defaults as they are, either because the input is ignored or
// because it repeats a default.
auto NoChange = [](ResponseAttributes&) {};

// A number must be a plain signed decimal that fits 64 bits; "1.5", "0x10", " 4", an empty value
// and 9223372036854775808 (one above the largest) leave the default. The flags are not symmetric:
// cp switches capture on only for 1, so "true" turns it off, while cr and er switch off only for
// 0, so "false" and "no" change nothing. A piece without exactly one equals sign is skipped, and a
// later pair for the same key replaces an earlier one.
INSTANTIATE_TEST_SUITE_P(
    KeyValueForm, ResponseParserTest,
    ::testing::Values(
        ParseCase{"AllKeys", "type=m&bl=10&si=60&cp=0&id=5",
                  [](ResponseAttributes& a) {
                    // bl counts kilobytes: 10 x 1024 = 10240. The si value is in seconds.
                    a.MaxBeaconSizeInBytes = 10240;
                    a.SendInterval = seconds(60);
                    a.Capture = false;
                    a.ServerID = 5;
                  }},
        ParseCase{"TypeAlone", "type=m", NoChange},
        ParseCase{"OtherKeys", "type=m&cr=0&er=0&tc=50&mp=3&id=-2",
                  [](ResponseAttributes& a) {
                    a.CaptureCrashes = false;
                    a.CaptureErrors = false;
                    a.TrafficControlPercentage = 50;
                    a.Multiplicity = 3;
                    // A negative server ID is taken as it is.
                    a.ServerID = -2;
                  }},
        ParseCase{"NotANumberKeepsDefault", "type=m&bl=abc&si=1.5&tc=0x10&id= 4&mp=", NoChange},
        ParseCase{"OutOfRangeKeepsDefault", "type=m&id=9223372036854775808", NoChange},
        ParseCase{"SignedNumbers", "type=m&mp=+2&id=-0",
                  [](ResponseAttributes& a) {
                    // A leading plus or minus sign is accepted, so "+2" gives 2 and "-0" gives 0.
                    a.Multiplicity = 2;
                    a.ServerID = 0;
                  }},
        ParseCase{"CrashesOffOnlyByZero", "type=m&cr=false&er=no", NoChange},
        ParseCase{"CaptureOnlyByOne", "type=m&cp=true",
                  [](ResponseAttributes& a) { a.Capture = false; }},
        ParseCase{"CaptureOne", "type=m&cp=1", NoChange},
        ParseCase{"PieceWithTwoEqualsIgnored", "type=m&bl=1=2", NoChange},
        ParseCase{"LaterPairWins", "type=m&bl=4&bl=8",
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 8192; }},
        ParseCase{"UnknownAndEmptyPiecesIgnored", "type=m&&zz=1&bl&type=x&bl=2",
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 2048; }},
        ParseCase{"KeysAreCaseSensitive", "type=m&BL=2", NoChange}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return p.param.name; });

// JSON keys match in any letter case, unknown keys are skipped whatever their type, and null
// counts as an absent value. Cases about something else spell out capture, reportCrashes,
// reportErrors and trafficControlPercentage, because leaving them out is not neutral here.
INSTANTIATE_TEST_SUITE_P(
    JsonForm, ResponseParserTest,
    ::testing::Values(
        ParseCase{"EmptyObjectTurnsCaptureOff", "{}",
                  [](ResponseAttributes& a) {
                    // These four fields count as 0 when they are absent, unlike in the pair form,
                    // where "type=m" alone keeps all defaults. The other attributes do keep
                    // theirs.
                    a.Capture = false;
                    a.CaptureCrashes = false;
                    a.CaptureErrors = false;
                    a.TrafficControlPercentage = 0;
                  }},
        ParseCase{"NullDocumentLikeEmptyObject", "null",
                  [](ResponseAttributes& a) {
                    // A bare null decodes without an error and has the same effect as an object
                    // without members.
                    a.Capture = false;
                    a.CaptureCrashes = false;
                    a.CaptureErrors = false;
                    a.TrafficControlPercentage = 0;
                  }},
        ParseCase{"EveryField",
                  R"({"mobileAgentConfig": {"maxBeaconSizeKb": 64, "selfmonitoring": true,
                      "maxSessionDurationMins": 360, "maxEventsPerSession": 200,
                      "sessionTimeoutSec": 600, "sendIntervalSec": 30, "visitStoreVersion": 2,
                      "maxCachedCrashesCount": 5},
                     "appConfig": {"capture": 1, "captureLifecycle": 1, "reportCrashes": 0,
                      "reportErrors": 1, "trafficControlPercentage": 42,
                      "replayConfig": {"capture": false, "imageRetentionTimeInMinutes": 5},
                      "applicationId": "app-1"},
                     "dynamicConfig": {"serverId": 9, "switchServer": true, "multiplicity": 4,
                      "status": "ok"},
                     "timestamp": 1589271330123})",
                  [](ResponseAttributes& a) {
                    // 64 x 1024 = 65536. The fields with no line here, such as selfmonitoring or
                    // replayConfig, are accepted but change no attribute; the capture flag inside
                    // replayConfig does not reach Capture.
                    a.MaxBeaconSizeInBytes = 65536;
                    a.MaxSessionDuration = minutes(360);
                    a.MaxEventsPerSession = 200;
                    a.SessionTimeout = seconds(600);
                    a.SendInterval = seconds(30);
                    a.VisitStoreVersion = 2;
                    // capture and reportErrors are 1, which equals the defaults, so only the crash
                    // flag needs a line.
                    a.CaptureCrashes = false;
                    a.TrafficControlPercentage = 42;
                    a.ApplicationID = "app-1";
                    a.ServerID = 9;
                    a.Multiplicity = 4;
                    a.Status = "ok";
                    // The server sends milliseconds; the last 123 are cut off.
                    a.Timestamp = logging::Time::Utc(logging::Time::Instant(seconds(1589271330)));
                  }},
        ParseCase{"ZerosAndEmptyKeepDefaults",
                  R"({"mobileAgentConfig": {"maxBeaconSizeKb": 0, "sendIntervalSec": 0},
                     "appConfig": {"capture": 1, "reportCrashes": 1, "reportErrors": 1,
                      "trafficControlPercentage": 100, "applicationId": ""},
                     "dynamicConfig": {"serverId": 0, "multiplicity": 0, "status": ""},
                     "timestamp": 0})",
                  NoChange},
        ParseCase{"CaptureTrueOnlyForOne", R"({"appConfig": {"capture": 2, "reportCrashes": -1,
                     "reportErrors": 7, "trafficControlPercentage": 100}})",
                  [](ResponseAttributes& a) { a.Capture = false; }},
        ParseCase{"KeysMatchWithoutCase",
                  R"({"MOBILEAGENTCONFIG": {"MaxBeaconSizeKB": 2},
                     "AppConfig": {"CAPTURE": 1, "reportcrashes": 1, "ReportErrors": 1,
                      "TrafficControlPercentage": 100}, "DYNAMICCONFIG": {"ServerID": 3}})",
                  [](ResponseAttributes& a) {
                    // The pair form would ignore a key in the wrong case, as KeysAreCaseSensitive
                    // shows; JSON accepts it.
                    a.MaxBeaconSizeInBytes = 2048;
                    a.ServerID = 3;
                  }},
        ParseCase{"LaterKeyWins",
                  R"({"appConfig": {"capture": 0, "Capture": 1, "reportCrashes": 1,
                     "reportErrors": 1, "trafficControlPercentage": 100}})",
                  NoChange},
        ParseCase{"UnknownKeysOfAnyTypeIgnored",
                  R"({"extra": [1, "x"], "appConfig": {"capture": 1, "reportCrashes": 1,
                     "reportErrors": 1, "trafficControlPercentage": 100, "more": {"a": true}}})",
                  NoChange},
        ParseCase{"NullValuesLeaveFieldsUnset",
                  R"({"mobileAgentConfig": null, "appConfig": {"capture": null,
                     "reportCrashes": 1, "reportErrors": 1, "trafficControlPercentage": 100}})",
                  [](ResponseAttributes& a) { a.Capture = false; }},
        ParseCase{"TimestampCutToWholeSeconds",
                  R"({"appConfig": {"capture": 1, "reportCrashes": 1, "reportErrors": 1,
                     "trafficControlPercentage": 100}, "timestamp": 1999})",
                  [](ResponseAttributes& a) {
                    // 1999 ms becomes 1 s: the rest is dropped, not rounded up to 2 s.
                    a.Timestamp = logging::Time::Utc(logging::Time::Instant(seconds(1)));
                  }}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return p.param.name; });

// The parameter is the body itself; the expected result is the same for all of them, so no change
// function is needed.
class UnreadableBodyTest : public ::testing::TestWithParam<std::string> {};

// Bodies that are neither form: the defaults and one error entry with the decoder's message.
TEST_P(UnreadableBodyTest, YieldsDefaultsAndLogsError) {
  auto log = std::make_shared<logging::MemoryLogger>();
  ResponseParser parser(log);
  // Nothing is applied in part: "type=mx&bl=3" carries a readable size, yet the default size
  // stays.
  EXPECT_EQ(parser.ParseResponse(GetParam()), DefaultResponseAttributes());
  auto entries = log->FindAll("could not parse the JSON response");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, logging::Level::Error);
  auto error = entries[0].Field("error");
  // Only the presence of a message matters here; ResponseParserErrorTest checks the exact wording.
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
}

// The pair form needs exactly type=m at the front, in lower case; other text is read as JSON and
// fails there. One value of the wrong type rejects the whole document, even for selfmonitoring,
// which changes no attribute. A boolean is not accepted where 0 or 1 is expected, nor 1.5 for an
// integer, nor anything after the closing brace.
INSTANTIATE_TEST_SUITE_P(Bodies, UnreadableBodyTest,
                         ::testing::Values("", "type=mx&bl=3", "TYPE=m&bl=3", "type=", "not json",
                                           "{} trailing", R"({"appConfig": {"capture": true}})",
                                           R"({"mobileAgentConfig": {"maxBeaconSizeKb": 1.5}})",
                                           R"({"mobileAgentConfig": {"selfmonitoring": "yes"}})",
                                           R"({"dynamicConfig": {"status": 3}})",
                                           R"({"dynamicConfig": [1]})",
                                           R"({"timestamp": 9223372036854775808})", "[1]",
                                           "\"text\""));

// A hostile answer nested a million levels deep costs a bounded walk and yields the defaults;
// so does one nested just past the limit, under a key the SDK knows or one it skips.
TEST(ResponseParserDepthTest, DeepNestingIsRefusedWithoutRecursion) {
  // At this depth a parser that calls itself once per level would exhaust the stack and crash the
  // test program.
  const size_t million = 1'000'000;
  const std::string arrays =
      R"({"extra": )" + std::string(million, '[') + std::string(million, ']') + "}";
  // Both huge bodies are closed properly, so depth is the one reason to refuse them.
  std::string objects;
  for (size_t i = 0; i < million; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(million, '}');
  const std::string depth = std::to_string(MAX_RESPONSE_JSON_DEPTH);
  // The outer object and appConfig are two levels, so limit - 1 arrays make limit + 1 levels in
  // all.
  const std::string justTooDeep = R"({"appConfig": {"capture": 1, "extra": )" +
                                  std::string(MAX_RESPONSE_JSON_DEPTH - 1, '[') +
                                  std::string(MAX_RESPONSE_JSON_DEPTH - 1, ']') + "}}";
  // Two objects and limit - 2 arrays reach the limit exactly, which is still accepted. The four
  // settings equal the defaults, so a body that is read completely gives the defaults too; the log
  // tells the two outcomes apart.
  const std::string justDeepEnough =
      R"({"appConfig": {"capture": 1, "reportCrashes": 1, "reportErrors": 1,
          "trafficControlPercentage": 100, "extra": )" +
      std::string(MAX_RESPONSE_JSON_DEPTH - 2, '[') +
      std::string(MAX_RESPONSE_JSON_DEPTH - 2, ']') + "}}";

  for (const std::string& body : {arrays, objects, justTooDeep}) {
    auto log = std::make_shared<logging::MemoryLogger>();
    ResponseParser parser(log);
    EXPECT_EQ(parser.ParseResponse(body), DefaultResponseAttributes());
    auto entry = log->Find("could not parse the JSON response");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->Field("error"), "nested deeper than " + depth + " levels");
  }
  // A fresh logger is needed, since the check below is that no error was written.
  auto log = std::make_shared<logging::MemoryLogger>();
  ResponseParser parser(log);
  EXPECT_EQ(parser.ParseResponse(justDeepEnough), DefaultResponseAttributes());
  EXPECT_FALSE(log->Contains("could not parse the JSON response"));
}

// The error names the key or the position and what was wrong; the value itself, which may be
// anything the server (or whoever answers in its place) chose, never reaches the log.
TEST(ResponseParserErrorTest, ErrorNamesKeyAndKindButNotTheValue) {
  struct Case {
    std::string body;
    std::string error;
  };
  // The path in a message uses the SDK's own spelling of a key, so "DynamicConfig" and "Status"
  // come out as dynamicConfig.status. Positions count from 1: the unfinished string has 39 bytes
  // and fails at byte 40, just past its end, and in {"s3cr3t" 1} byte 11 is the digit found where
  // a colon belongs.
  const Case cases[] = {
      {R"({"appConfig": {"capture": "s3cr3t"}})",
       "cannot decode string into appConfig.capture (64-bit integer)"},
      {R"({"DynamicConfig": {"Status": ["s3cr3t"]}})",
       "cannot decode array into dynamicConfig.status (text)"},
      {R"({"mobileAgentConfig": {"selfmonitoring": {"s3cr3t": 1}}})",
       "cannot decode object into mobileAgentConfig.selfmonitoring (boolean)"},
      {R"({"appConfig": {"replayConfig": {"capture": 1}}})",
       "cannot decode number into appConfig.replayConfig.capture (boolean)"},
      {R"({"timestamp": 1.5e300})", "cannot decode number into timestamp (64-bit integer)"},
      {R"({"timestamp": 18446744073709551615})",
       "cannot decode number into timestamp (64-bit integer)"},
      {R"({"appConfig": "s3cr3t"})", "cannot decode string into appConfig (object)"},
      {R"(["s3cr3t"])", "cannot decode array into the response (object)"},
      {R"("s3cr3t")", "cannot decode string into the response (object)"},
      {R"({"appConfig": {"applicationId": "s3cr3t)", "syntax error at byte 40"},
      {R"({"s3cr3t" 1})", "syntax error at byte 11"},
      {"", "syntax error at byte 1"},
  };
  for (const Case& c : cases) {
    auto log = std::make_shared<logging::MemoryLogger>();
    ResponseParser parser(log);
    EXPECT_EQ(parser.ParseResponse(c.body), DefaultResponseAttributes()) << c.body;
    auto entry = log->Find("could not parse the JSON response");
    ASSERT_TRUE(entry.has_value()) << c.body;
    EXPECT_EQ(entry->Field("error"), c.error) << c.body;
    // The marker text stands in values and in unknown keys, and all entries are searched, not just
    // the error found above.
    for (const auto& e : log->Entries()) {
      EXPECT_EQ(e.Text().find("s3cr3t"), std::string::npos) << e.Text();
    }
  }
}

// One case gives one value at or beyond a bound, with the attribute and the warning expected from
// it.
struct ClampCase {
  std::string name;
  std::string body;
  std::function<void(ResponseAttributes&)> change;
  std::string key;  // the key of the warning; empty when nothing is clamped
  // The value used instead, as the warning prints it: durations like 24h0m0s, sizes in bytes.
  std::string usingText;
};

void PrintTo(const ClampCase& c, std::ostream* os) {
  *os << c.name;
}

class ResponseParserClampTest : public ::testing::TestWithParam<ClampCase> {};

// Every duration and size the server sends lies within the SDK's bounds before anything uses
// it; a value that had to be clamped leaves a warning that names its key.
TEST_P(ResponseParserClampTest, ClampsToTheBounds) {
  const ClampCase& c = GetParam();
  auto log = std::make_shared<logging::MemoryLogger>();
  ResponseParser parser(log);
  EXPECT_EQ(parser.ParseResponse(c.body), DefaultsWith(c.change));
  auto entries = log->FindAll("Server value out of range, clamped");
  // A value inside the bounds must pass silently, so the absence of a warning is checked before
  // returning.
  if (c.key.empty()) {
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, logging::Level::Warning);
  // The pair form reports its short key, such as si; JSON reports the full path, such as
  // mobileAgentConfig.sendIntervalSec.
  EXPECT_EQ(entries[0].Field("key"), c.key);
  EXPECT_EQ(entries[0].Field("using"), c.usingText);
}

// The JSON answers below keep capture on, so that only the clamped field differs.
std::string Json(const std::string& agentConfig) {
  // The argument is placed between the braces of mobileAgentConfig, so it is a list of members
  // without braces of its own.
  return R"({"mobileAgentConfig": {)" + agentConfig +
         R"(}, "appConfig": {"capture": 1, "reportCrashes": 1, "reportErrors": 1,
             "trafficControlPercentage": 100}})";
}

// The upper bound for session duration and session timeout; 365 x 24 hours prints as 8760h0m0s.
const auto kYear = std::chrono::hours(24 * 365);

// The send interval is held between 1 second and 24 hours, the beacon size between 2048 and
// 1048576 bytes, and a value right on the upper bound passes without a warning. Several inputs
// cannot be converted in 64 bits: 9223372036854775807 x 1024 bytes, or 200000000 minutes in
// nanoseconds. A range check made after a wrapped conversion would miss them. In the pair form 0
// is clamped, whereas a JSON 0 keeps the default, as ZerosAndEmptyKeepDefaults shows.
INSTANTIATE_TEST_SUITE_P(
    Extremes, ResponseParserClampTest,
    ::testing::Values(
        ClampCase{"SendIntervalZero", "type=m&si=0",
                  [](ResponseAttributes& a) { a.SendInterval = seconds(1); }, "si", "1s"},
        ClampCase{"SendIntervalNegative", "type=m&si=-9223372036854775808",
                  [](ResponseAttributes& a) { a.SendInterval = seconds(1); }, "si", "1s"},
        ClampCase{"SendIntervalOneDay", "type=m&si=86400",
                  [](ResponseAttributes& a) { a.SendInterval = std::chrono::hours(24); }, "", ""},
        ClampCase{"SendIntervalHuge", "type=m&si=9223372036",
                  [](ResponseAttributes& a) { a.SendInterval = std::chrono::hours(24); }, "si",
                  "24h0m0s"},
        ClampCase{"BeaconSizeNegative", "type=m&bl=-9007199254740992",
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 2048; }, "bl", "2048"},
        ClampCase{"BeaconSizeZero", "type=m&bl=0",
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 2048; }, "bl", "2048"},
        ClampCase{"BeaconSizeLargest", "type=m&bl=1024",
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 1048576; }, "", ""},
        ClampCase{"BeaconSizeHuge", "type=m&bl=9223372036854775807",
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 1048576; }, "bl", "1048576"},
        ClampCase{"JsonSessionDurationHuge", Json(R"("maxSessionDurationMins": 200000000)"),
                  [](ResponseAttributes& a) { a.MaxSessionDuration = kYear; },
                  "mobileAgentConfig.maxSessionDurationMins", "8760h0m0s"},
        ClampCase{"JsonSessionTimeoutHuge", Json(R"("sessionTimeoutSec": 9000000000)"),
                  [](ResponseAttributes& a) { a.SessionTimeout = kYear; },
                  "mobileAgentConfig.sessionTimeoutSec", "8760h0m0s"},
        // Zero or below switches a split off; it passes as it is.
        ClampCase{"JsonSplitLimitsNegative", Json(R"("maxSessionDurationMins": -9223372036854775808,
                          "sessionTimeoutSec": -5)"),
                  [](ResponseAttributes& a) {
                    // This many minutes below zero does not fit in nanoseconds, so the result
                    // stops at the smallest duration instead of wrapping round to a positive one.
                    a.MaxSessionDuration = std::chrono::nanoseconds::min();
                    a.SessionTimeout = seconds(-5);
                  },
                  "", ""},
        ClampCase{"JsonSendIntervalHuge", Json(R"("sendIntervalSec": 9000000000)"),
                  [](ResponseAttributes& a) { a.SendInterval = std::chrono::hours(24); },
                  "mobileAgentConfig.sendIntervalSec", "24h0m0s"},
        ClampCase{"JsonSendIntervalNegative", Json(R"("sendIntervalSec": -1)"),
                  [](ResponseAttributes& a) { a.SendInterval = seconds(1); },
                  "mobileAgentConfig.sendIntervalSec", "1s"},
        ClampCase{"JsonBeaconSizeNegative", Json(R"("maxBeaconSizeKb": -9007199254740992)"),
                  [](ResponseAttributes& a) { a.MaxBeaconSizeInBytes = 2048; },
                  "mobileAgentConfig.maxBeaconSizeKb", "2048"}),
    [](const ::testing::TestParamInfo<ClampCase>& p) { return p.param.name; });

TEST(ResponseParserLogTest, NullLoggerIsAllowed) {
  // The body is unreadable on purpose: it leads to the point where an error would be logged, which
  // must work without a logger.
  ResponseParser parser(nullptr);
  EXPECT_EQ(parser.ParseResponse("garbage"), DefaultResponseAttributes());
}

}  // namespace
}  // namespace orvane
