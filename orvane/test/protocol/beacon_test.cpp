/*
 * Checks the text of the records that sessions, actions and web request tracers put in the cache,
 * and the prefix and tags that go with them. A test drives a session with explicit timestamps,
 * then reads the stored records back through Texts or Records in the order they were written.
 * Sequence numbers and action IDs are counted per beacon, so an expected text depends on the exact
 * calls made before it. Changes to the configuration or the random source are made before the
 * session or beacon that should feel them is created.
 */
#include "protocol/beacon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "objects/action.h"
#include "objects/web_request_tracer.h"
#include "sdk_test_support.h"
#include "session/session.h"

namespace orvane::testing {
namespace {

using std::chrono::milliseconds;

class BeaconTest : public ::testing::Test, public CoreFixture {
 protected:
  // Offsets count from the session start, so At(1500) comes back as t0=1500 in a record.
  logging::Time At(int64_t ms) { return StartTime() + milliseconds(ms); }
};

TEST_F(BeaconTest, FirstRecordOfASessionIsTheSessionStart) {
  auto session = NewSession();
  // The start record exists before any call on the session and takes sequence number 1.
  EXPECT_EQ(Texts(*session), (std::vector<std::string>{"et=18&it=1&pa=0&s0=1&t0=0"}));
  auto action = std::dynamic_pointer_cast<core::Action>(session->EnterAction("a"));
  ASSERT_TRUE(action);
  // Action IDs and sequence numbers are separate counters: the first action has ID 1 but starts at
  // sequence number 2.
  EXPECT_EQ(action->getActionID(), 1);
  EXPECT_EQ(action->startSequenceNo(), 2);
}

struct ValueCase {
  Value value;
  int eventType;
  std::string text;
};

TEST_F(BeaconTest, ValueRecordTypeAndFormFollowTheKind) {
  // Integers of 32 and 64 bits and Word give type 12, floating point gives 13, and the rest, bool
  // and short included, is text of type 11. A float keeps its own short form (0.1f is "0.1"), and
  // the exponent form starts between 123456 and 1e6.
  const ValueCase cases[] = {
      {Value(3), 12, "3"},
      {Value(int64_t{-5000000000}), 12, "-5000000000"},
      {Value(uint32_t{4000000000u}), 12, "4000000000"},
      {Value(std::numeric_limits<uint64_t>::max()), 12, "18446744073709551615"},
      {Value::Word(-7), 12, "-7"},
      {Value(2.5), 13, "2.5"},
      {Value(0.1f), 13, "0.1"},
      {Value(1e6), 13, "1e+06"},
      {Value(123456.0), 13, "123456"},
      {Value(2.5e-05), 13, "2.5e-05"},
      {Value(0.0001), 13, "0.0001"},
      {Value(1234567.0), 13, "1.234567e+06"},
      {Value(-0.5), 13, "-0.5"},
      {Value(1e100), 13, "1e+100"},
      {Value("abc"), 11, "abc"},
      {Value(true), 11, "true"},
      {Value(short{7}), 11, "7"},
      {Value::Other("[1 2]"), 11, "[1 2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new session for each case keeps the numbers fixed: 1 for the session start, 2 for the
    // action, 3 for the value.
    auto session = NewSession();
    session->EnterActionAt("a", At(0))->ReportValueAt("v", c.value, At(1500));
    const auto records = Texts(*session);
    // An action is written only when it is left, so the open one adds no record here.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1],
              "et=" + std::to_string(c.eventType) + "&it=1&na=v&pa=1&s0=3&t0=1500&vl=" + c.text);
  }
}

TEST_F(BeaconTest, EscapesPercentAmpersandAndEqualsSoValuesAddNoPairs) {
  auto session = NewSession();
  auto action = session->EnterActionAt("a&b=c%d", At(0));
  // The percent sign is escaped too, so text that already looks escaped survives: "%2" is written
  // as "%252".
  action->ReportValueAt("k=v", Value("x=1&y=%2"), At(10));
  action->ReportEventAt("e&f", At(20));
  // The clock (40) and the leave timestamp (30) differ on purpose, so that t0=40 and t1=30 in the
  // last record show which value came from where.
  clock.Set(At(40));
  action->LeaveActionAt(At(30));
  const auto records = Records(*session);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].text, "et=11&it=1&na=k%3Dv&pa=1&s0=3&t0=10&vl=x%3D1%26y%3D%252");
  EXPECT_EQ(records[2].text, "et=10&it=1&na=e%26f&pa=1&s0=4&t0=20");
  // The action started with number 2 but is written last, on leaving, which draws number 5 as s1.
  EXPECT_EQ(records[3].text, "et=1&it=1&na=a%26b%3Dc%25d&ca=1&pa=0&s0=2&t0=40&s1=5&t1=30");
}

TEST_F(BeaconTest, NamesAreTrimmedAndCutAt250BytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string written;
  };
  const std::string euro = "\xe2\x82\xac";      // three bytes
  const std::string clef = "\xf0\x9d\x84\x9e";  // four bytes
  // Trimming comes before the cut: 251 letters between blanks still give 250. In the multi-byte
  // cases 247 + 3 and 246 + 4 bytes fill the limit exactly and stay whole, while 248 + 3 would
  // reach 251, so the character goes.
  const Case cases[] = {
      {std::string(300, 'n'), std::string(250, 'n')},
      {"  \t" + std::string(251, 'x') + " ", std::string(250, 'x')},
      {"  padded  ", "padded"},
      {"   ", ""},  // passes the name check, written empty
      // A character across the 250th byte is dropped whole, never split.
      {std::string(249, 'a') + "\xc3\xa9", std::string(249, 'a')},
      {std::string(248, 'a') + euro + "b", std::string(248, 'a')},
      {std::string(247, 'a') + euro + "b", std::string(247, 'a') + euro},
      {std::string(247, 'a') + clef, std::string(247, 'a')},
      {std::string(246, 'a') + clef + clef, std::string(246, 'a') + clef},
      {std::string(250, 'a') + "\xc3\xa9", std::string(250, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = NewSession();
    session->EnterActionAt(c.name, At(0))->LeaveActionAt(At(5));
    const auto records = Records(*session);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Get("na"), c.written);
  }
}

TEST_F(BeaconTest, ActionWithoutNameIsNotRecorded) {
  auto session = NewSession();
  // The call still returns an object that can be left; only the session start is recorded.
  session->EnterActionAt("", At(0))->LeaveActionAt(At(5));
  EXPECT_EQ(Records(*session).size(), 1u);
  EXPECT_TRUE(log->Contains("Attempted to start an action without a name."));
}

TEST_F(BeaconTest, WebRequestWritesOnlyPositiveCounts) {
  auto session = NewSession();
  auto tracer = session->TraceWebRequestAt("http://h/p?a=b", At(100));
  // StartAt replaces the time given at creation, so t0 is 200 and t1 is the duration, 450 - 200 =
  // 250. The counts -1 and 0 leave out bs and br.
  tracer->SetBytesSent(-1)->SetBytesReceived(0)->StartAt(At(200));
  tracer->StopAt(200, At(450));
  const auto records = Texts(*session);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], "et=30&it=1&na=http://h/p?a%3Db&pa=0&s0=2&t0=200&s1=3&t1=250&rc=200");

  auto second = NewSession();
  auto t = second->TraceWebRequestAt("u", At(0));
  t->SetBytesSent(10)->SetBytesReceived(20);
  // Without StartAt the creation time counts as the start, and a response code of 0 leaves out rc.
  t->StopAt(0, At(1));
  EXPECT_EQ(Texts(*second)[1], "et=30&it=1&na=u&pa=0&s0=2&t0=0&s1=3&t1=1&bs=10&br=20");
}

TEST_F(BeaconTest, ErrorCrashAndUserRecords) {
  auto session = NewSession();
  auto action = session->EnterActionAt("a", At(0));
  action->ReportErrorAt("err", "cause", "desc", "stack", At(1));
  // Empty cause, description and stack drop their keys instead of writing them empty.
  action->ReportErrorAt("bare", "", "", "", At(2));
  session->ReportCrashAt("crash", "why", "", At(3));
  session->IdentifyUserAt("user&1", At(4));
  // An empty user is still recorded, only without na.
  session->IdentifyUserAt("", At(5));
  const auto records = Texts(*session);
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[1], "et=42&it=1&na=err&pa=1&s0=3&t0=1&ev=cause&rs=desc&st=stack&tt=c");
  EXPECT_EQ(records[2], "et=42&it=1&na=bare&pa=1&s0=4&t0=2&tt=c");
  EXPECT_EQ(records[3], "et=50&it=1&na=crash&pa=0&s0=5&t0=3&rs=why&tt=c");
  EXPECT_EQ(records[4], "et=60&it=1&na=user%261&pa=0&s0=6&t0=4");
  EXPECT_EQ(records[5], "et=60&it=1&pa=0&s0=7&t0=5");
}

TEST_F(BeaconTest, SessionEndIsTimedByTheClockNotByTheEndTimestamp) {
  auto session = NewSession();
  clock.Set(At(9000));
  session->EndAt(At(100));
  const auto records = Texts(*session);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], "et=19&it=1&pa=0&s0=2&t0=9000");
}

TEST_F(BeaconTest, OffsetBeforeTheSessionStartIsNegativeAndTruncated) {
  auto session = NewSession();
  session->EnterActionAt("a", At(0))
      ->ReportEventAt("early", StartTime() - std::chrono::microseconds(2500));
  // The offset is -2.5 ms; it is cut toward zero to -2, not rounded down to -3.
  EXPECT_EQ(Records(*session)[1].Get("t0"), "-2");
}

TEST_F(BeaconTest, PrefixCarriesApplicationDeviceAndSession) {
  auto beacon = NewBeacon(3, "10.0.0.1");
  EXPECT_EQ(beacon->immutableBasicBeaconData(),
            "vv=3&va=8.217.20300&ap=app_id 1&an=Vantrel&vn=1.1.7&pt=1&tt=&vi=42&sn=1235"
            "&ip=10.0.0.1&os=Orvane 1.1.7&mf=Quillon&md=OrvaneDevice&dl=2&cl=2");
  // Five seconds later tx has moved with the clock, while tv stays at the session start.
  clock.Advance(std::chrono::seconds(5));
  EXPECT_EQ(beacon->appendMutableBeaconData(),
            beacon->immutableBasicBeaconData() + "&vs=1&tx=1591012805000&tv=1591012800000&mp=1");
  EXPECT_EQ(beacon->chunkLimit(), 30720 - 1024);

  // Emptied settings behave in two ways: an, os, mf and md vanish from the prefix, while vn and ip
  // stay as keys without a value.
  orvaneConfiguration->ApplicationName = "";
  orvaneConfiguration->OperatingSystem = "";
  orvaneConfiguration->Manufacturer = "";
  orvaneConfiguration->ModelID = "";
  orvaneConfiguration->ApplicationVersion = "";
  httpClientConfiguration->Technology = "orvn";
  EXPECT_EQ(NewBeacon(0, "")->immutableBasicBeaconData(),
            "vv=3&va=8.217.20300&ap=app_id 1&vn=&pt=1&tt=orvn&vi=42&sn=1235&ip=&dl=2&cl=2");
}

TEST_F(BeaconTest, VisitStoreVersionAddsSequenceToPrefixAndTag) {
  struct Case {
    int64_t visitStoreVersion;
    std::string prefixPart;
    std::string tag;
  };
  // Both cases pass session sequence 7. It shows only with version 2, as ss=7 in the prefix and as
  // -7 after the session number in the tag.
  const Case cases[] = {
      {1, "&vs=1&tx=", "MT_3_1_42_1235_appid+1_0_1_2"},
      {2, "&vs=2&ss=7&tx=", "MT_3_1_42_1235-7_appid+1_0_1_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.visitStoreVersion);
    serverConfiguration = std::make_shared<ServerConfiguration>();
    serverConfiguration->VisitStoreVersion = c.visitStoreVersion;
    auto beacon = NewBeacon(7);
    EXPECT_NE(beacon->appendMutableBeaconData().find(c.prefixPart), std::string::npos);
    // The session is built around this very beacon, so prefix and tag come from the same object.
    auto session = core::Session::NewSession(log, nullptr, beacon, StartTime());
    EXPECT_EQ(session->TraceWebRequest("u")->GetTag(), c.tag);
  }
}

TEST_F(BeaconTest, TagCarriesTheParentActionAndServerID) {
  // The server ID is the 9 after MT_3 in the tag; the 3 before _1_5 is the ID of a3, the action
  // that traces the request.
  httpClientConfiguration->ServerID = 9;
  auto session = NewSession();
  auto a1 = session->EnterAction("1");
  auto a2 = session->EnterAction("2");
  auto a3 = session->EnterAction("3");
  // Sequence numbers so far: start 1, actions 2..4, tracer 5.
  EXPECT_EQ(a3->TraceWebRequest("u")->GetTag(), "MT_3_9_42_1235_appid+1_3_1_5");
}

TEST_F(BeaconTest, DataCollectionOffDropsActionsAndTagsOnly) {
  privacyConfiguration->DataCollectionLevel = DataCollectionLevel::DATA_OFF;
  auto session = NewSession();
  EXPECT_NE(session->beacon()->immutableBasicBeaconData().find("&sn=1&"), std::string::npos);
  EXPECT_NE(session->beacon()->immutableBasicBeaconData().find("&dl=0&"), std::string::npos);
  EXPECT_EQ(session->String(), "Session(1)");
  auto action = session->EnterActionAt("a", At(0));
  action->ReportEventAt("e", At(1))->ReportValueAt("v", 1, At(2));
  action->ReportErrorAt("x", "", "", "", At(3));
  auto tracer = action->TraceWebRequestAt("u", At(4));
  EXPECT_EQ(tracer->GetTag(), "");
  tracer->StopAt(200, At(5));
  action->LeaveActionAt(At(6));
  session->ReportCrashAt("c", "", "", At(7));
  session->IdentifyUserAt("u", At(8));
  std::vector<std::string> types;
  for (const auto& r : Records(*session))
    types.push_back(r.Get("et"));
  // Type 1, the action itself, is the one missing although the action was left; its children are
  // still written.
  EXPECT_EQ(types, (std::vector<std::string>{"18", "10", "12", "42", "30", "50", "60"}));
}

TEST_F(BeaconTest, SessionNumberIsOneBelowUserBehaviour) {
  privacyConfiguration->DataCollectionLevel = DataCollectionLevel::DATA_PERFORMANCE;
  auto session = NewSession();
  EXPECT_EQ(session->String(), "Session(1)");
  EXPECT_EQ(session->beacon()->key().BeaconId, 1235);  // the cache key keeps the real number
  privacyConfiguration->DataCollectionLevel = DataCollectionLevel::DATA_USER_BEHAVIOR;
  EXPECT_EQ(NewSession()->String(), "Session(1235)");
}

TEST_F(BeaconTest, ClosedGatesCaptureNothingAndUseNoSequenceNumbers) {
  struct Case {
    const char* name;
    void (*configure)(ServerConfiguration&);
  };
  const Case cases[] = {
      {"traffic control 0", [](ServerConfiguration& c) { c.TrafficControlPercentage = 0; }},
      {"capture off", [](ServerConfiguration& c) { c.Capture = false; }},
      {"multiplicity 0", [](ServerConfiguration& c) { c.Multiplicity = 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh configuration, so only one gate is closed at a time.
    serverConfiguration = std::make_shared<ServerConfiguration>();
    c.configure(*serverConfiguration);
    auto session = NewSession();
    auto action = session->EnterAction("a");
    action->ReportEvent("e")->ReportValue("v", 1);
    action->TraceWebRequest("u")->Stop(200);
    action->LeaveAction();
    session->End();
    EXPECT_TRUE(Records(*session).empty());
    // Only the action's and the tracer's own numbers were drawn.
    EXPECT_EQ(session->beacon()->CreateSequenceNumber(), 5);
  }
}

TEST_F(BeaconTest, TrafficControlValueBelowThePercentageCaptures) {
  // The drawn value must be strictly below the percentage: 49 < 50 captures, 50 does not.
  random.intn = 49;
  serverConfiguration->TrafficControlPercentage = 50;
  EXPECT_EQ(Records(*NewSession()).size(), 1u);
  random.intn = 50;
  EXPECT_TRUE(Records(*NewSession()).empty());
}

TEST_F(BeaconTest, WebRequestsNeedErrorReporting) {
  serverConfiguration->ErrorReporting = false;
  auto session = NewSession();
  session->TraceWebRequest("u")->Stop(200);
  session->EnterAction("a")->ReportEvent("e");
  std::vector<std::string> types;
  for (const auto& r : Records(*session))
    types.push_back(r.Get("et"));
  // The event passes the same configuration, so the switch stops the web request and not capturing
  // as a whole.
  EXPECT_EQ(types, (std::vector<std::string>{"18", "10"}));
}

TEST_F(BeaconTest, CountersAndRecordsAreSafeFromManyThreads) {
  auto beacon = NewBeacon();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        beacon->reportEvent(0, "e", clock.Now());
    });
  }
  // The counters and the cache are read only after all threads have finished.
  for (auto& t : threads)
    t.join();
  // A bare beacon writes no session start, so 4 x 200 events use numbers 1 to 800. A lost update
  // would give a lower number here or fewer records below.
  EXPECT_EQ(beacon->CreateSequenceNumber(), 801);
  EXPECT_EQ(beacon->CreateID(), 1);
  EXPECT_EQ(Records(beacon->key()).size(), 800u);
}

}  // namespace
}  // namespace orvane::testing
