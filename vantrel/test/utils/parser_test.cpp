/*
 * Feeds hand-built instances and timestamp texts to the Parser and checks the resulting models
 * field by field. A fixture gives each test a fresh parser wired to an in-memory logger and a fake
 * clock, so both the returned value and the log trail can be asserted. The timestamp tests come
 * first and fix when the parser reads a time, when it falls back to the clock and when it also
 * warns. The tests for whole models rely on those rules and add the mapping from property names to
 * fields. A shared start-up instance is reused where one test needs a complete record and another
 * needs the same record with broken times.
 */
#include "utils/parser.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "logging/clock.h"
#include "logging/memory_logger.h"

namespace vantrel::utils {
namespace {

using namespace std::chrono_literals;
using models::GenericInstance;

// Builds the expected time from whole Unix seconds plus a sub-second part, so a test can write an
// offset such as 123456us instead of a long nanosecond count. The result is marked UTC, as parsed
// times are expected to be, while the fixture's clock is marked local.
logging::Time Utc(int64_t unixSeconds, std::chrono::nanoseconds fraction = 0ns) {
  return logging::Time::Utc(logging::Time::Instant(std::chrono::seconds(unixSeconds)) + fraction);
}

// Base for the expected times: midnight of that day is 1589241600, and 8 h 15 min 30 s adds 29730.
// Later expectations add whole seconds to it, so +2 stands for 08:15:32.
constexpr int64_t kMay12At081530 = 1589271330;  // 2020-05-12 08:15:30 UTC

// The clock is set to a local time, not a UTC one, so a fallback can be told from a parsed time by
// its zone flag as well as by its value. The fake clock moves only when told to, so comparing a
// result with a later clock_.Now() is exact.
class ParserTest : public ::testing::Test {
 protected:
  // The fallback time is whatever the clock says; a time far from any parsed one.
  logging::FakeClock clock_{logging::Time::Local(logging::Time::Instant(std::chrono::seconds(1)))};
  logging::MemoryLogger log_;
  // Declared last because it is constructed from the logger and the clock. Members are built in
  // declaration order and destroyed in reverse, so both exist for the parser's whole lifetime.
  Parser parser_{log_, clock_};
};

// One input text with its expected outcome. The two flags give three combinations in use: read
// without a warning, too short and silently replaced, or long enough but unreadable and replaced
// with a warning.
struct TimestampCase {
  std::string text;
  bool parses;
  bool warns;
};

class WMIToTimestampTest : public ParserTest,
                           public ::testing::WithParamInterface<TimestampCase> {};

// Every parsing case must give the same instant, 08:15:30.123456, because the cases differ only in
// what follows the 21st character: 14 digits, a dot and 6 digits make 21.
TEST_P(WMIToTimestampTest, ParsesTheFirst21CharactersAsUtc) {
  const TimestampCase& c = GetParam();
  logging::Time t = parser_.WMIToTimestamp(c.text);
  if (c.parses) {
    EXPECT_EQ(t, Utc(kMay12At081530, 123456us));
    // The zone is checked apart from the instant, so a result with the right moment but a local
    // zone still fails here.
    EXPECT_TRUE(t.IsUtc());
    EXPECT_EQ(t.String(), "2020-05-12 08:15:30.123456 +0000 UTC");
  } else {
    EXPECT_EQ(t, clock_.Now());
    EXPECT_FALSE(t.IsUtc());
  }
  auto warning = log_.Find("Could not parse timestamp");
  // An assertion that ends the test on a mismatch, since the lines below dereference the optional
  // and need a warning to be there.
  ASSERT_EQ(warning.has_value(), c.warns);
  if (c.warns) {
    EXPECT_EQ(warning->level, logging::Level::Warning);
    // The warning must carry the text as it came in, including the offset part that is not used
    // for parsing, so the bad source value can be found in the log.
    EXPECT_EQ(warning->Field("timestamp"), c.text);
  }
}

// Length decides between silence and a warning. The text ending in .12345 has 20 characters and
// falls back silently, while 20200512081530.12+060 has exactly 21, is examined, and fails because
// +06 stands where digits of the fraction belong. The other unreadable cases each break one thing:
// a letter, a sign, a wrong separator, or a month, day, hour, minute or second out of range.
INSTANTIATE_TEST_SUITE_P(Forms, WMIToTimestampTest,
                         ::testing::Values(
                             // The offset is not applied: both texts give the same instant.
                             TimestampCase{"20200512081530.123456+060", true, false},
                             TimestampCase{"20200512081530.123456-300", true, false},
                             // The 21-character form without offset, as the demo source writes it.
                             TimestampCase{"20200512081530.123456", true, false},
                             TimestampCase{"20200512081530.123456xyz-trailing", true, false},
                             // Too short: current time, silently.
                             TimestampCase{"20200512081530.12345", false, false},
                             TimestampCase{"", false, false},
                             // Unreadable: current time and a warning with the whole text.
                             TimestampCase{"2020051208153a.123456+060", false, true},
                             TimestampCase{"20200231081530.123456+000", false, true},
                             TimestampCase{"20200512081530.12+060", false, true},
                             TimestampCase{"20201312081530.123456+000", false, true},
                             TimestampCase{"20200512241530.123456+000", false, true},
                             TimestampCase{"20200512086030.123456+000", false, true},
                             TimestampCase{"20200512081560.123456+000", false, true},
                             TimestampCase{"20200512081530,123456+000", false, true},
                             TimestampCase{"20200500081530.123456+000", false, true},
                             TimestampCase{"-0200512081530.123456+000", false, true},
                             // Outside the years the time type holds: unreadable as well.
                             TimestampCase{"99991231235959.999999+000", false, true},
                             TimestampCase{"16770101000000.000000+000", false, true},
                             TimestampCase{"00000101000000.000000+000", false, true}));

// The first and last microseconds the time type holds are read; one step beyond each is not.
TEST_F(ParserTest, WMITimesAtTheEndsOfTheTimeRange) {
  // The limits are those of a signed 64-bit count of nanoseconds around 1970. The largest value,
  // 9223372036854775807, is 2262-04-11 23:47:16.854775807, so .854775 fits and .854776 does not.
  // At the lower end the limit is 00:12:43.145224192, so .145225 fits and .145224 lies just before
  // it.
  struct Case {
    const char* text;
    const char* want;  // empty: the fallback
  };
  const Case cases[] = {
      {"22620411234716.854775+000", "2262-04-11 23:47:16.854775 +0000 UTC"},
      {"22620411234716.854776+000", ""},
      {"16770921001243.145225+000", "1677-09-21 00:12:43.145225 +0000 UTC"},
      {"16770921001243.145224+000", ""},
  };
  for (const Case& c : cases) {
    const logging::Time t = parser_.WMIToTimestamp(c.text);
    if (*c.want != '\0') {
      EXPECT_EQ(t.String(), c.want) << c.text;
    } else {
      EXPECT_EQ(t, clock_.Now()) << c.text;
    }
  }
  // One warning for each of the two texts beyond the limits. A count of 2 also shows that the two
  // boundary values themselves were read without complaint.
  EXPECT_EQ(log_.Count("Could not parse timestamp"), 2u);
}

// 2020 is a leap year and 2021 is not, so the same day and month are read in one and rejected in
// the other. The expected text also shows that a zero fraction is left out of the printed time.
TEST_F(ParserTest, LeapDaysFollowTheCalendar) {
  EXPECT_EQ(parser_.WMIToTimestamp("20200229000000.000000+000").String(),
            "2020-02-29 00:00:00 +0000 UTC");
  EXPECT_EQ(parser_.WMIToTimestamp("20210229000000.000000+000"), clock_.Now());
  EXPECT_TRUE(log_.Contains("Could not parse timestamp"));
}

// Leading # characters are dropped, then the text is cut at the first # or $ that remains. For
// #Notepad#2 that leaves Notepad#2 and then Notepad; for ##a$b it leaves a$b and then a. A text
// made of # alone becomes empty, and one without either character is unchanged.
TEST_F(ParserTest, CleanNameStripsCitrixDecorations) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c :
       {Case{"#Notepad#2", "Notepad"}, Case{"ICA-CGP#0", "ICA-CGP"}, Case{"Desktop$1", "Desktop"},
        Case{"###", ""}, Case{"", ""}, Case{"App$x#y", "App"}, Case{"Plain Name", "Plain Name"},
        Case{"##a$b", "a"}}) {
    // Cleared on each round, otherwise an entry from an earlier text could be found and compared
    // with the wrong case.
    log_.Clear();
    EXPECT_EQ(parser_.cleanName(c.in), c.out) << c.in;
    auto entry = log_.Find("Transformed string");
    // The entry is expected even when nothing changed, as with Plain Name or the empty string, so
    // a missing one is a failure.
    ASSERT_TRUE(entry.has_value()) << c.in;
    EXPECT_EQ(entry->level, logging::Level::Debug);
    EXPECT_EQ(entry->Field("old"), c.in);
    EXPECT_EQ(entry->Field("new"), c.out);
  }
}

// A complete start-up instance for the tests below. The durations all differ, so a value read from
// the wrong property shows up as a mismatch. The three times are one second apart in their whole
// seconds and mix texts with and without an offset. Tests that need a broken field change their
// own copy.
GenericInstance DemoClientStartup() {
  GenericInstance in;
  in.Class = "Citrix_Euem_ClientStartup";
  in.StringProperties = {{"ApplicationName", "Demo Application"},
                         {"Timestamp", "20200512081530.123456"},
                         {"ClientSendTimestamp", "20200512081531.000000"},
                         {"WflcaTimestamp", "20200512081532.000001+060"},
                         {"InstanceId", "InstanceID"},
                         {"LaunchType", "LaunchType"},
                         {"ProcessId", "ProcessId"}};
  in.Int32Properties = {{"SessionID", 1}, {"AECD", 100},  {"BUCC", 200},  {"CFDCD", 300},
                        {"COCD", 400},    {"IFDCD", 500}, {"LPWD", 600},  {"NRCD", 700},
                        {"NRWD", 800},    {"RECD", 900},  {"REWD", 1000}, {"SCCD", 1100},
                        {"SCD", 1200},    {"SLCD", 1300}, {"TRWD", 1400}};
  in.BoolProperties = {{"IsSharedSession", true}};
  return in;
}

TEST_F(ParserTest, ParsesClientStartup) {
  models::ClientStartup r = parser_.ParseClientStartup(DemoClientStartup());
  EXPECT_EQ(r.ApplicationName, "Demo Application");
  EXPECT_EQ(r.Timestamp, Utc(kMay12At081530, 123456us));
  EXPECT_EQ(r.ClientSendTimestamp, Utc(kMay12At081530 + 1));
  // The source text ends in +060, yet the expected time is simply two seconds after the base plus
  // one microsecond, because the offset is ignored here too.
  EXPECT_EQ(r.WflcaTimestamp, Utc(kMay12At081530 + 2, 1us));
  EXPECT_EQ(r.InstanceId, "InstanceID");
  EXPECT_EQ(r.LaunchType, "LaunchType");
  EXPECT_EQ(r.ProcessId, "ProcessId");
  EXPECT_TRUE(r.IsSharedSession);
  EXPECT_EQ(r.SessionID, 1);
  EXPECT_EQ(r.AECD, 100);
  EXPECT_EQ(r.BUCC, 200);
  EXPECT_EQ(r.CFDCD, 300);
  EXPECT_EQ(r.COCD, 400);
  EXPECT_EQ(r.IFDCD, 500);
  EXPECT_EQ(r.LPWD, 600);
  EXPECT_EQ(r.NRCD, 700);
  EXPECT_EQ(r.NRWD, 800);
  EXPECT_EQ(r.RECD, 900);
  EXPECT_EQ(r.REWD, 1000);
  EXPECT_EQ(r.SCCD, 1100);
  EXPECT_EQ(r.SCD, 1200);
  EXPECT_EQ(r.SLCD, 1300);
  EXPECT_EQ(r.TRWD, 1400);
  // These flags tell a time taken from the instance from one filled in by the clock; the time
  // value alone does not say which it was.
  EXPECT_TRUE(r.TimestampRead);
  EXPECT_TRUE(r.WflcaTimestampRead);
  EXPECT_FALSE(log_.Contains("Could not parse timestamp"));
}

// An absent property behaves like an empty one: text is empty, numbers are 0 and booleans false.
// An absent time is an empty text, which is below 21 characters, so it takes the clock's time
// without a warning.
TEST_F(ParserTest, MissingPropertiesGiveZeroValuesSilently) {
  models::ClientStartup r = parser_.ParseClientStartup(GenericInstance{});
  EXPECT_EQ(r.ApplicationName, "");
  EXPECT_EQ(r.SessionID, 0);
  EXPECT_EQ(r.AECD, 0);
  EXPECT_EQ(r.TRWD, 0);
  EXPECT_FALSE(r.IsSharedSession);
  EXPECT_EQ(r.Timestamp, clock_.Now());
  EXPECT_EQ(r.WflcaTimestamp, clock_.Now());
  // The launch's start must not take these fallbacks for times read from the instance.
  EXPECT_FALSE(r.TimestampRead);
  EXPECT_FALSE(r.WflcaTimestampRead);
  EXPECT_TRUE(log_.AtLevel(logging::Level::Warning).empty());
  // The name is cleaned even when its property is absent, so the debug entry appears with an empty
  // text on both sides.
  auto cleaned = log_.Find("Transformed string");
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(cleaned->Field("old"), "");
  EXPECT_EQ(cleaned->Field("new"), "");
}

// Two times are spoiled and one is left intact. Each bad one falls back to the clock and logs its
// own warning, while the good time and the numbers are read as usual.
TEST_F(ParserTest, AnUnreadableTimeDoesNotStopTheOtherFields) {
  GenericInstance in = DemoClientStartup();
  in.StringProperties["ClientSendTimestamp"] = "2020051208153a.123456+060";
  in.StringProperties["WflcaTimestamp"] = "2020051208153a.123456+060";
  models::ClientStartup r = parser_.ParseClientStartup(in);
  EXPECT_EQ(r.ClientSendTimestamp, clock_.Now());
  EXPECT_EQ(r.WflcaTimestamp, clock_.Now());
  // The flag follows the outcome of parsing, not the presence of the property: the text is there
  // but could not be read.
  EXPECT_FALSE(r.WflcaTimestampRead);
  EXPECT_TRUE(r.TimestampRead);
  EXPECT_EQ(r.Timestamp, Utc(kMay12At081530, 123456us));
  EXPECT_EQ(r.TRWD, 1400);
  EXPECT_EQ(log_.Count("Could not parse timestamp"), 2u);
}

TEST_F(ParserTest, ParsesClientConnect) {
  GenericInstance in;
  in.StringProperties = {{"ClientMachineIP", "10.0.0.7"},
                         {"ClientMachineName", "laptop"},
                         {"InstanceId", "i"},
                         {"ProcessId", "p"},
                         {"Timestamp", "20200512081530.123456+000"},
                         {"UserName", "alice"},
                         {"WinstationName", "ICA-CGP#0"}};
  in.Int32Properties = {{"EUEMVersion", 3},
                        {"PassthroughClientSessionId", 4},
                        {"PassthroughClientSessionTimestamp", 5},
                        {"SessionID", 6}};
  models::ClientConnect r = parser_.ParseClientConnect(in);
  EXPECT_EQ(r.ClientMachineIP, "10.0.0.7");
  EXPECT_EQ(r.ClientMachineName, "laptop");
  EXPECT_EQ(r.EUEMVersion, 3);
  EXPECT_EQ(r.InstanceId, "i");
  EXPECT_EQ(r.PassthroughClientSessionId, 4);
  // Despite its name this is a plain integer property, copied as it is and not passed through the
  // timestamp parsing.
  EXPECT_EQ(r.PassthroughClientSessionTimestamp, 5);
  EXPECT_EQ(r.ProcessId, "p");
  EXPECT_EQ(r.SessionID, 6);
  EXPECT_EQ(r.Timestamp, Utc(kMay12At081530, 123456us));
  EXPECT_EQ(r.UserName, "alice");
  // The station name goes through the same cleaning as application names, so ICA-CGP#0 loses its
  // suffix.
  EXPECT_EQ(r.WinstationName, "ICA-CGP");
}

TEST_F(ParserTest, ParsesClientDisconnect) {
  GenericInstance in;
  in.StringProperties = {{"InstanceId", "i"},
                         {"ProcessId", "p"},
                         {"Timestamp", "20200512081530.123456-300"},
                         {"UserName", "bob"},
                         {"WinstationName", "#ICA-TCP#3"}};
  // A negative number checks that the sign survives both the parsing and the dump below.
  in.Int32Properties = {{"SessionID", -1}};
  models::ClientDisconnect r = parser_.ParseClientDisconnect(in);
  EXPECT_EQ(r.SessionID, -1);
  EXPECT_EQ(r.InstanceId, "i");
  EXPECT_EQ(r.ProcessId, "p");
  EXPECT_EQ(r.Timestamp, Utc(kMay12At081530, 123456us));
  EXPECT_EQ(r.UserName, "bob");
  EXPECT_EQ(r.WinstationName, "ICA-TCP");
  // Pins the dump format: field order, single spaces, a colon without a space, and the time
  // printed in its UTC form. A new or reordered field changes this text.
  EXPECT_EQ(r.Dump(),
            "{SessionID:-1 InstanceId:i ProcessId:p "
            "Timestamp:2020-05-12 08:15:30.123456 +0000 UTC UserName:bob WinstationName:ICA-TCP}");
}

TEST_F(ParserTest, ParsesRoundTrip) {
  GenericInstance in;
  in.StringProperties = {
      {"InstanceId", "i"}, {"ProcessId", "p"}, {"Timestamp", "20200512081530.123456+000"}};
  // Numbered 1 to 12 so that two similar properties, such as the available and used bandwidths,
  // cannot be swapped unnoticed.
  in.Int32Properties = {{"FirstDrawRoundtripDuration", 1},
                        {"FrameCutRoundtripDuration", 2},
                        {"FrameSendRoundtripDuration", 3},
                        {"InputBandwidthAvailable", 4},
                        {"InputBandwidthUsed", 5},
                        {"NetworkLatency", 6},
                        {"OutputBandwidthAvailable", 7},
                        {"OutputBandwidthUsed", 8},
                        {"RoundtripTime", 9},
                        {"SessionID", 10},
                        {"TriggerRoundtripDuration", 11},
                        {"WDTriggerRoundtripDuration", 12}};
  models::RoundTrip r = parser_.ParseRoundTrip(in);
  EXPECT_EQ(r.InstanceId, "i");
  EXPECT_EQ(r.ProcessId, "p");
  EXPECT_EQ(r.Timestamp, Utc(kMay12At081530, 123456us));
  EXPECT_EQ(r.FirstDrawRoundtripDuration, 1);
  EXPECT_EQ(r.FrameCutRoundtripDuration, 2);
  EXPECT_EQ(r.FrameSendRoundtripDuration, 3);
  EXPECT_EQ(r.InputBandwidthAvailable, 4);
  EXPECT_EQ(r.InputBandwidthUsed, 5);
  EXPECT_EQ(r.NetworkLatency, 6);
  EXPECT_EQ(r.OutputBandwidthAvailable, 7);
  EXPECT_EQ(r.OutputBandwidthUsed, 8);
  EXPECT_EQ(r.RoundtripTime, 9);
  EXPECT_EQ(r.SessionID, 10);
  EXPECT_EQ(r.TriggerRoundtripDuration, 11);
  EXPECT_EQ(r.WDTriggerRoundtripDuration, 12);
}

// The three times lie at 30.123456, 31 and 32 seconds, so each must come from its own property.
// The record's own timestamp is not reused for the start or the end.
TEST_F(ParserTest, ParsesServerStartup) {
  GenericInstance in;
  in.StringProperties = {{"InstanceId", "i"},
                         {"ProcessId", "p"},
                         {"Timestamp", "20200512081530.123456+000"},
                         {"StartTime", "20200512081531.000000+000"},
                         {"EndTime", "20200512081532.000000+000"}};
  in.Int32Properties = {{"CASD", 1}, {"CONSD", 2},      {"COSD", 3}, {"DMSD", 4},
                        {"LESD", 5}, {"PCSD", 6},       {"PLSD", 7}, {"PNCOSD", 8},
                        {"SCSD", 9}, {"SessionID", 10}, {"SSSD", 11}};
  models::ServerStartup r = parser_.ParseServerStartup(in);
  EXPECT_EQ(r.InstanceId, "i");
  EXPECT_EQ(r.ProcessId, "p");
  EXPECT_EQ(r.Timestamp, Utc(kMay12At081530, 123456us));
  EXPECT_EQ(r.StartTime, Utc(kMay12At081530 + 1));
  EXPECT_EQ(r.EndTime, Utc(kMay12At081530 + 2));
  EXPECT_EQ(r.CASD, 1);
  EXPECT_EQ(r.CONSD, 2);
  EXPECT_EQ(r.COSD, 3);
  EXPECT_EQ(r.DMSD, 4);
  EXPECT_EQ(r.LESD, 5);
  EXPECT_EQ(r.PCSD, 6);
  EXPECT_EQ(r.PLSD, 7);
  EXPECT_EQ(r.PNCOSD, 8);
  EXPECT_EQ(r.SCSD, 9);
  EXPECT_EQ(r.SessionID, 10);
  EXPECT_EQ(r.SSSD, 11);
}

// The instance holds values for Username and CtxSessionKey, but the parser must leave both fields
// empty. The other properties are copied, with the station name cleaned from #ICA-CGP#1 to
// ICA-CGP.
TEST_F(ParserTest, ParsesSessionWithoutRegistryOnlyFields) {
  GenericInstance in;
  in.StringProperties = {
      {"ClientIP", "10.0.0.7"},      {"ClientName", "laptop"},     {"LastError", "none"},
      {"ProductID", "XenApp"},       {"PublishedName", "Notepad"}, {"SessionKey", "k"},
      {"StationName", "#ICA-CGP#1"}, {"Username", "alice"},        {"CtxSessionKey", "{guid}"}};
  in.Int32Properties = {{"AppState", 1}, {"EncryptionLevel", 2}, {"SessionID", 3}, {"State", 4}};
  in.BoolProperties = {{"IsBrokered", true}, {"IsPublishedApp", true}, {"Supported", true}};
  in.StringArrayProperties = {{"AppNames", {"notepad.exe", "calc.exe"}}};
  models::Session r = parser_.ParseSession(in);
  EXPECT_EQ(r.AppNames, (std::vector<std::string>{"notepad.exe", "calc.exe"}));
  EXPECT_EQ(r.AppState, 1);
  EXPECT_EQ(r.ClientIP, "10.0.0.7");
  EXPECT_EQ(r.ClientName, "laptop");
  EXPECT_EQ(r.EncryptionLevel, 2);
  EXPECT_TRUE(r.IsBrokered);
  EXPECT_TRUE(r.IsPublishedApp);
  EXPECT_EQ(r.LastError, "none");
  EXPECT_EQ(r.ProductID, "XenApp");
  EXPECT_EQ(r.PublishedName, "Notepad");
  EXPECT_EQ(r.SessionID, 3);
  EXPECT_EQ(r.SessionKey, "k");
  EXPECT_EQ(r.State, 4);
  EXPECT_EQ(r.StationName, "ICA-CGP");
  EXPECT_TRUE(r.Supported);
  EXPECT_EQ(r.Username, "");
  EXPECT_EQ(r.CtxSessionKey, "");
}

// The GUID comes from a string property called SessionId, unlike the integer SessionID of the
// other records. The nine times run down from 08:15:39 to 08:15:31, one second each, so every
// field must match its own property.
TEST_F(ParserTest, ParsesLogonTimingWithGuidFromSessionId) {
  GenericInstance in;
  in.StringProperties = {{"SessionId", "12345678-ABCD-ABCD-ABCD-1234567890AB"},
                         {"DesktopReady", "20200512081539.000000+000"},
                         {"GroupPolicyComplete", "20200512081538.000000+000"},
                         {"GroupPolicyStart", "20200512081537.000000+000"},
                         {"LogonScriptsComplete", "20200512081536.000000+000"},
                         {"LogonScriptsStart", "20200512081535.000000+000"},
                         {"ProfileLoaded", "20200512081534.000000+000"},
                         {"ProfileLoadStart", "20200512081533.000000+000"},
                         {"UserInitComplete", "20200512081532.000000+000"},
                         {"UserInitStart", "20200512081531.000000+000"}};
  models::LogonTimings r = parser_.ParseLogonTiming(in);
  EXPECT_EQ(r.SessionGUID, "12345678-ABCD-ABCD-ABCD-1234567890AB");
  EXPECT_EQ(r.DesktopReady, Utc(kMay12At081530 + 9));
  EXPECT_EQ(r.GroupPolicyComplete, Utc(kMay12At081530 + 8));
  EXPECT_EQ(r.GroupPolicyStart, Utc(kMay12At081530 + 7));
  EXPECT_EQ(r.LogonScriptsComplete, Utc(kMay12At081530 + 6));
  EXPECT_EQ(r.LogonScriptsStart, Utc(kMay12At081530 + 5));
  EXPECT_EQ(r.ProfileLoaded, Utc(kMay12At081530 + 4));
  EXPECT_EQ(r.ProfileLoadStart, Utc(kMay12At081530 + 3));
  EXPECT_EQ(r.UserInitComplete, Utc(kMay12At081530 + 2));
  EXPECT_EQ(r.UserInitStart, Utc(kMay12At081530 + 1));
}

// Fields are set directly because the parser leaves Username empty. Empty strings print as nothing
// after the colon, lists as space-separated items in brackets, and booleans as words.
TEST_F(ParserTest, SessionDumpWritesListsAndBooleans) {
  models::Session s;
  s.AppNames = {"a", "b"};
  s.SessionID = 7;
  s.IsBrokered = true;
  s.Username = "alice";
  EXPECT_EQ(s.Dump(),
            "{AppNames:[a b] AppState:0 ClientIP: ClientName: EncryptionLevel:0 IsBrokered:true "
            "IsPublishedApp:false LastError: ProductID: PublishedName: SessionID:7 SessionKey: "
            "State:0 StationName: Supported:false Username:alice CtxSessionKey:}");
}

}  // namespace
}  // namespace vantrel::utils
