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
  ResponseAttributes a = DefaultResponseAttributes();
  change(a);
  return a;
}

struct ParseCase {
  std::string name;
  std::string body;
  std::function<void(ResponseAttributes&)> change;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class ResponseParserTest : public ::testing::TestWithParam<ParseCase> {
 protected:
  std::shared_ptr<logging::MemoryLogger> log_ = std::make_shared<logging::MemoryLogger>();
  ResponseParser parser_{log_};
};

TEST_P(ResponseParserTest, ReadsBody) {
  const ParseCase& c = GetParam();
  EXPECT_EQ(parser_.ParseResponse(c.body), DefaultsWith(c.change));
  EXPECT_FALSE(log_->Contains("could not parse the JSON response"));
}

auto NoChange = [](ResponseAttributes&) {};

INSTANTIATE_TEST_SUITE_P(
    KeyValueForm, ResponseParserTest,
    ::testing::Values(
        ParseCase{"AllKeys", "type=m&bl=10&si=60&cp=0&id=5",
                  [](ResponseAttributes& a) {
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
                    a.ServerID = -2;
                  }},
        ParseCase{"NotANumberKeepsDefault", "type=m&bl=abc&si=1.5&tc=0x10&id= 4&mp=", NoChange},
        ParseCase{"OutOfRangeKeepsDefault", "type=m&id=9223372036854775808", NoChange},
        ParseCase{"SignedNumbers", "type=m&mp=+2&id=-0",
                  [](ResponseAttributes& a) {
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

INSTANTIATE_TEST_SUITE_P(
    JsonForm, ResponseParserTest,
    ::testing::Values(
        ParseCase{"EmptyObjectTurnsCaptureOff", "{}",
                  [](ResponseAttributes& a) {
                    a.Capture = false;
                    a.CaptureCrashes = false;
                    a.CaptureErrors = false;
                    a.TrafficControlPercentage = 0;
                  }},
        ParseCase{"NullDocumentLikeEmptyObject", "null",
                  [](ResponseAttributes& a) {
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
                    a.MaxBeaconSizeInBytes = 65536;
                    a.MaxSessionDuration = minutes(360);
                    a.MaxEventsPerSession = 200;
                    a.SessionTimeout = seconds(600);
                    a.SendInterval = seconds(30);
                    a.VisitStoreVersion = 2;
                    a.CaptureCrashes = false;
                    a.TrafficControlPercentage = 42;
                    a.ApplicationID = "app-1";
                    a.ServerID = 9;
                    a.Multiplicity = 4;
                    a.Status = "ok";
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
                    a.Timestamp = logging::Time::Utc(logging::Time::Instant(seconds(1)));
                  }}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return p.param.name; });

class UnreadableBodyTest : public ::testing::TestWithParam<std::string> {};

// Bodies that are neither form: the defaults and one error entry with the decoder's message.
TEST_P(UnreadableBodyTest, YieldsDefaultsAndLogsError) {
  auto log = std::make_shared<logging::MemoryLogger>();
  ResponseParser parser(log);
  EXPECT_EQ(parser.ParseResponse(GetParam()), DefaultResponseAttributes());
  auto entries = log->FindAll("could not parse the JSON response");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, logging::Level::Error);
  auto error = entries[0].Field("error");
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
}

INSTANTIATE_TEST_SUITE_P(Bodies, UnreadableBodyTest,
                         ::testing::Values("", "type=mx&bl=3", "TYPE=m&bl=3", "type=", "not json",
                                           "{} trailing", R"({"appConfig": {"capture": true}})",
                                           R"({"mobileAgentConfig": {"maxBeaconSizeKb": 1.5}})",
                                           R"({"mobileAgentConfig": {"selfmonitoring": "yes"}})",
                                           R"({"dynamicConfig": {"status": 3}})",
                                           R"({"dynamicConfig": [1]})",
                                           R"({"timestamp": 9223372036854775808})", "[1]",
                                           "\"text\""));

TEST(ResponseParserLogTest, NullLoggerIsAllowed) {
  ResponseParser parser(nullptr);
  EXPECT_EQ(parser.ParseResponse("garbage"), DefaultResponseAttributes());
}

}  // namespace
}  // namespace orvane
