/*
 * Feeds WMI events to the Citrix handler and checks what it does through a text journal of SDK
 * calls, the session cache and the log. The fixture wires the handler to a fake clock, a fake
 * registry reader, a fixed WMI querier and a recording SDK. A test calls Make first, because
 * Dispatch goes through the handler that Make builds, and then passes in rounds of events. The ids
 * in journal lines (s1, a2, w3) run in one sequence across sessions, actions and web requests, so
 * an extra or reordered call shifts the ids after it. The last tests check the bounded session
 * history and the cache's copy semantics directly.
 */
#include "citrix/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "citrix/recording_orvane.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "registry/registry_fakes.h"
#include "utils/hash.h"

namespace vantrel::citrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vantrel::testing::FakeRegistryReader;
using vantrel::testing::FixedQuerier;
using vantrel::testing::Journal;
using vantrel::testing::RecordingOrvane;

// A property that the test does not pass is absent from its map, not present as zero or empty.
// Tests of missing timestamps and durations depend on that difference.
models::GenericInstancePtr Instance(std::string cls, std::map<std::string, std::string> strings,
                                    std::map<std::string, int32_t> ints = {},
                                    std::map<std::string, bool> bools = {}) {
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = std::move(cls);
  instance->StringProperties = std::move(strings);
  instance->Int32Properties = std::move(ints);
  instance->BoolProperties = std::move(bools);
  return instance;
}

// The 3 in the path is the default session id of the event builders below. Seeding this key lets
// the handler find registry data for their session; leaving it out exercises the fallbacks.
constexpr const char* kSessionKey = "SOFTWARE\\Citrix\\Ica\\Session\\3\\Connection";

// Keeps every entry in a MemoryLogger and also writes the chosen messages into the journal, as
// "log:<message>", so that a test sees them in order with the SDK calls.
class JournalingLogger final : public logging::Logger {
 public:
  JournalingLogger(logging::MemoryLogger& inner, std::shared_ptr<Journal> journal)
      : inner_(inner), journal_(std::move(journal)) {}

  // Messages are matched whole, without their fields. The set starts empty, so the journal holds
  // nothing but SDK calls unless a test asks for more; that keeps exact comparisons of the journal
  // possible.
  std::set<std::string> journaled;

  bool Enabled(logging::Level level) const override { return inner_.Enabled(level); }
  void Write(logging::Level level, std::string_view message, logging::Fields fields) override {
    // The lookup needs a std::string because the set's default comparison does not accept a
    // string_view. The journal is written before the fields are moved on, and it takes the message
    // alone.
    if (journaled.count(std::string(message)) != 0) journal_->Add("log:" + std::string(message));
    inner_.Write(level, message, std::move(fields));
  }
  void SetLevel(logging::Level level) override { inner_.SetLevel(level); }
  logging::Level GetLevel() const override { return inner_.GetLevel(); }

 private:
  // Held by reference, so the wrapped logger has to outlive this one. The fixture meets this by
  // declaring log_ ahead of tee_.
  logging::MemoryLogger& inner_;
  std::shared_ptr<Journal> journal_;
};

class HandlerTest : public ::testing::Test {
 protected:
  // A handler over the double SDK; `capture` sets orvane_capture_user_data.
  Handler& Make(bool capture, wmi::Instances logonTimings = {}) {
    // Make may be called again within a test. That replaces the handler and what it remembers,
    // such as its count of dropped events, but the cache, journal and log stay, so a loop has to
    // clear those itself where they matter.
    auto config = std::make_shared<models::Config>();
    config->CaptureUserData = capture;
    timings_ = std::move(logonTimings);
    // The factory captures the fixture and reads timings_ when it is called, and each call gives a
    // fresh querier holding the timings of the latest Make.
    auto registry = std::make_shared<registry::Registry>(tee_, reader_, [this] {
      return std::unique_ptr<wmi::Querier>(std::make_unique<FixedQuerier>(timings_));
    });
    HandlerEnvironment env;
    // The handler gets a bare pointer to the fixture's clock, which is how events without a
    // readable time end up at the fake clock's noon.
    env.clock = &clock_;
    env.hostname = "VDA01";
    // Reads sdk_ at the time of the call, so a test may swap the SDK double. The cache is
    // different: its pointer is passed when the handler is built, so a new cache has to be in
    // place before Make.
    env.orvane = [this] { return sdk_; };
    handler_ = std::make_unique<Handler>(tee_, cache_, registry, config, env);
    return *handler_;
  }

  // The event's own time defaults to the fake clock's and is separate from the Timestamp property
  // inside the instance. The handler uses the first for the day window and for ends caused by
  // deletions, the second for placing connects, round trips and disconnects.
  void Dispatch(models::GenericInstancePtr instance,
                std::string_view type = models::kInstanceCreationEvent) {
    Dispatch(instance, type, clock_.Now());
  }
  // A round of one event.
  void Dispatch(models::GenericInstancePtr instance, std::string_view type, logging::Time at) {
    handler_->HandleRound({{instance, std::string(type), at}});
  }

  // The prefix covers both CreateSessionAt and CreateSessionAtWithDeviceID. The journal
  // accumulates over a test, so tests that loop compare the count with one taken beforehand.
  std::vector<std::string> Creations() {
    std::vector<std::string> out;
    for (const auto& line : journal_->Lines()) {
      if (line.rfind("CreateSession", 0) == 0) out.push_back(line);
    }
    return out;
  }

  // Declaration order matters from here down: sdk_ and tee_ are initialised from journal_, and
  // tee_ also refers to log_, so those two have to come first.
  logging::FakeClock clock_;
  logging::MemoryLogger log_;
  FakeRegistryReader reader_;
  wmi::Instances timings_;
  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<orvane::Orvane> sdk_ = std::make_shared<RecordingOrvane>(journal_);
  std::shared_ptr<citrix::SessionCache> cache_ = std::make_shared<citrix::SessionCache>();
  // Takes its own copy of the journal pointer. If a test replaces journal_, messages chosen
  // through journaled still go to the first journal.
  JournalingLogger tee_{log_, journal_};
  std::unique_ptr<Handler> handler_;
};

// The user, InstanceId and session id together form the device id: user "jdoe", "abc" and 3 give
// the hash of "jdoe-abc-3". The default timestamp equals the fake clock's noon, and the address
// parameter lets a test tell sessions apart in the journal.
models::GenericInstancePtr Connect(std::string user,
                                   std::string timestamp = "20200601120000.000000+000",
                                   int32_t session = 3, std::string address = "10.0.0.7") {
  return Instance("Citrix_Euem_ClientConnect",
                  {{"ClientMachineIP", std::move(address)},
                   {"ClientMachineName", "LAPTOP"},
                   {"InstanceId", "abc"},
                   {"ProcessId", "42"},
                   {"Timestamp", std::move(timestamp)},
                   {"UserName", std::move(user)}},
                  {{"SessionID", session},
                   {"EUEMVersion", 7},
                   {"PassthroughClientSessionId", 8},
                   {"PassthroughClientSessionTimestamp", 9}});
}

// Dispatched as a creation event, this ends the session at the Timestamp given here, not at the
// time the event arrived.
models::GenericInstancePtr Disconnect(std::string timestamp, int32_t session = 3) {
  return Instance("Citrix_Euem_ClientDisconnect", {{"Timestamp", std::move(timestamp)}},
                  {{"SessionID", session}});
}

// One such event adds two actions to a session, one for ICA latency and one for network latency.
// The bandwidth properties are left out here.
models::GenericInstancePtr RoundTrip(std::string timestamp, int32_t session = 3) {
  return Instance("Citrix_Euem_RoundTrip", {{"Timestamp", std::move(timestamp)}},
                  {{"SessionID", session}, {"RoundtripTime", 45}, {"NetworkLatency", 20}});
}

// Phases of 2 s, 1 s, 3 s and 0.5 s, at times unrelated to the connect's.
models::GenericInstancePtr LogonTimings() {
  // The idle gaps between these phases are 8, 9 and 7 seconds. They must not show up in the
  // recorded login, where one phase begins as the one before it ends. The id is the registry's
  // CtxSessionKey from the login test without its braces.
  return Instance("LogonTimings", {{"SessionId", "KEY"},
                                   {"ProfileLoadStart", "20200601100000.000000+000"},
                                   {"ProfileLoaded", "20200601100002.000000+000"},
                                   {"GroupPolicyStart", "20200601100010.000000+000"},
                                   {"GroupPolicyComplete", "20200601100011.000000+000"},
                                   {"UserInitStart", "20200601100020.000000+000"},
                                   {"UserInitComplete", "20200601100023.000000+000"},
                                   {"LogonScriptsStart", "20200601100030.000000+000"},
                                   {"LogonScriptsComplete", "20200601100030.500000+000"}});
}

// The connect's empty user name goes into the device id as it is, giving "-abc-3", and is reported
// empty as well; the registry's name is used for IdentifyUser alone. The phases are laid end to
// end from the connect's time: 12:00:00 plus 2, 1, 3 and 0.5 seconds gives 12:00:06.5, which is
// also when the login action ends.
TEST_F(HandlerTest, ConnectRecordsLoginWithChainedPhasesAndIdentifiesRegistryUser) {
  reader_.keys[kSessionKey] = {{"UserName", "jdoe"}, {"CtxSessionKey", "{KEY}"}};
  Make(/*capture=*/true, {LogonTimings()});
  Dispatch(Connect(""));

  const int64_t device = utils::Hash("-abc-3");
  // ElementsAre fixes the order and the number of calls, so a newly reported value or an added
  // phase has to be entered here at its exact place, with the later ids adjusted.
  EXPECT_THAT(
      journal_->Lines(),
      ElementsAre(
          "CreateSessionAtWithDeviceID(10.0.0.7, 2020-06-01 12:00:00 +0000 UTC, " +
              std::to_string(device) + ") -> s1",
          "s1.EnterActionAt(Citrix login, 2020-06-01 12:00:00 +0000 UTC) -> a2",
          "a2.EnterActionAt(Profile Load, 2020-06-01 12:00:00 +0000 UTC) -> a3",
          "a3.LeaveActionAt(2020-06-01 12:00:02 +0000 UTC)",
          "a2.EnterActionAt(Group Policy, 2020-06-01 12:00:02 +0000 UTC) -> a4",
          "a4.LeaveActionAt(2020-06-01 12:00:03 +0000 UTC)",
          "a2.EnterActionAt(User Init, 2020-06-01 12:00:03 +0000 UTC) -> a5",
          "a5.LeaveActionAt(2020-06-01 12:00:06 +0000 UTC)",
          "a2.EnterActionAt(Logon Script, 2020-06-01 12:00:06 +0000 UTC) -> a6",
          "a6.LeaveActionAt(2020-06-01 12:00:06.5 +0000 UTC)",
          "a2.ReportValueAt(UserName, , 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(ClientMachineIP, 10.0.0.7, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(ClientMachineName, LAPTOP, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(ClientMachineIP, 10.0.0.7, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(ProcessId, 42, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(InstanceId, abc, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(EUEMVersion, 7, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(PassthroughClientSessionId, 8, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(PassthroughClientSessionTimestamp, 9, 2020-06-01 12:00:00 +0000 "
          "UTC)",
          "a2.ReportValueAt(Hostname, VDA01, 2020-06-01 12:00:00 +0000 UTC)",
          "a2.ReportValueAt(Timestamp, 2020-06-01 12:00:00 +0000 UTC, 2020-06-01 12:00:00 +0000 "
          "UTC)",
          "a2.LeaveActionAt(2020-06-01 12:00:06.5 +0000 UTC)", "s1.IdentifyUser(jdoe)"));
  // The history keeps the readable device id, while the SDK call above carries its hash. It also
  // leaves out the single phases and reported values, so it is much shorter than the journal.
  EXPECT_EQ(cache_->GetSession(3).History.Entries(),
            (std::vector<std::string>{
                "CreateSessionAtWithDeviceID(10.0.0.7, 2020-06-01 12:00:00 +0000 UTC, -abc-3)",
                "LogonTimings()", "IdentifyUser(jdoe)"}));
}

// With capture off the user name still enters the hashed device id, but it must not appear as a
// reported value or through IdentifyUser. The loop looks at the whole journal, so a leak at a
// later step would fail too.
TEST_F(HandlerTest, ConnectWithoutCaptureNeitherReportsNorIdentifiesUser) {
  Make(/*capture=*/false);
  Dispatch(Connect("jdoe"));

  const auto lines = journal_->Lines();
  EXPECT_EQ(lines.front(), "CreateSessionAtWithDeviceID(10.0.0.7, 2020-06-01 12:00:00 +0000 UTC, " +
                               std::to_string(utils::Hash("jdoe-abc-3")) + ") -> s1");
  for (const auto& line : lines) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("UserName")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("IdentifyUser")));
  }
  // No logon timings: the login action has no children and no length.
  EXPECT_EQ(lines.back(), "a2.LeaveActionAt(2020-06-01 12:00:00 +0000 UTC)");
  EXPECT_TRUE(log_.Contains("Could not obtain LogonTimings"));
}

// A modification event opens a session just as a creation event does, and the log entry must carry
// the type that was really received.
TEST_F(HandlerTest, TheTypeOfANewSessionIsThatOfTheEventThatOpenedIt) {
  Make(false);
  for (const std::string_view type :
       {models::kInstanceModificationEvent, models::kInstanceCreationEvent}) {
    log_.Clear();
    // A cached session would be reused without the "Starting a new session" entry, so each pass
    // removes it first. On the first pass nothing is cached and the call has no effect.
    cache_->DeleteSession(3);
    Dispatch(Connect("jdoe"), type);
    const auto entry = log_.Find("Starting a new session");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Field("type"), type);
  }
}

// A cached session of the same user is kept when a second connect arrives. The result is one
// CreateSession call and two login actions, both under s1.
TEST_F(HandlerTest, SecondConnectOfCachedSessionAddsAnotherLoginToTheSameSession) {
  Make(/*capture=*/false);
  Dispatch(Connect("jdoe"));
  Dispatch(Connect("jdoe"));
  EXPECT_EQ(Creations().size(), 1u);
  // The search requires the text at position 0, so a login recorded under another session would
  // not be counted.
  int logins = 0;
  for (const auto& line : journal_->Lines())
    logins += line.find("s1.EnterActionAt(Citrix login") == 0;
  EXPECT_EQ(logins, 2);
}

// The window reaches a day to either side of the clock: 25 hours back or ahead is discarded, 23
// hours back is handled. The connect's Timestamp stays at noon throughout, so the event's own time
// alone decides.
TEST_F(HandlerTest, EventsOutsideTheDayWindowAreDiscarded) {
  Make(false);
  struct Case {
    std::chrono::hours offset;
    bool handled;
  };
  for (const Case& c : {Case{std::chrono::hours(-25), false}, Case{std::chrono::hours(25), false},
                        Case{std::chrono::hours(-23), true}}) {
    log_.Clear();
    cache_->DeleteSession(3);
    // Whether an event was handled shows in the journal growing. The journal is not cleared
    // between cases, hence the count taken before.
    const size_t before = journal_->Lines().size();
    Dispatch(Connect("jdoe"), models::kInstanceCreationEvent, clock_.Now() + c.offset);
    EXPECT_EQ(journal_->Lines().size() > before, c.handled) << c.offset.count();
    EXPECT_EQ(log_.Contains("Received an invalid timestamp for the event, discarding it"),
              !c.handled);
  }
}

// An unknown class leaves a log entry and makes no SDK call, so it does not open a session either.
TEST_F(HandlerTest, UnhandledClassIsReported) {
  Make(false);
  Dispatch(Instance("Citrix_Euem_SessionTerminate", {}));
  EXPECT_TRUE(log_.Contains("Got an unexpected class"));
  EXPECT_THAT(journal_->Lines(), IsEmpty());
}

// The later of Timestamp (10:00:00) and WflcaTimestamp (10:00:02.5) is the start of the action and
// of its phases, which run side by side instead of end to end. SCD gives the length of the parent:
// 5000 ms after 10:00:02.5 is 10:00:07.5. The "#" marks and the number are stripped from the
// application name.
TEST_F(HandlerTest, ClientStartupStartsAllPhasesAtTheLaterWflcaTimeOnAFollowUpSession) {
  Make(false);
  Dispatch(Instance("Citrix_Euem_ClientStartup",
                    {{"ApplicationName", "#Notepad#2"},
                     {"Timestamp", "20200601100000.000000+000"},
                     {"WflcaTimestamp", "20200601100002.500000+000"},
                     {"ClientSendTimestamp", "20200601100001.000000+000"}},
                    {{"SessionID", 3}, {"SCD", 5000}, {"IFDCD", 1200}, {"LPWD", 0}},
                    {{"IsSharedSession", true}}));

  const auto lines = journal_->Lines();
  ASSERT_GE(lines.size(), 27u);
  // With no connect and no registry key there is neither a client address nor a device id, so the
  // session falls back to the loopback address and the plain CreateSessionAt.
  EXPECT_EQ(lines[0], "CreateSessionAt(127.0.0.1, 2020-06-01 10:00:02.5 +0000 UTC) -> s1");
  EXPECT_EQ(lines[1],
            "s1.EnterActionAt(Client Startup - Notepad, 2020-06-01 10:00:02.5 +0000 UTC) -> a2");
  EXPECT_EQ(lines[2],
            "a2.EnterActionAt(IFDCD - ICA File Download (Client), 2020-06-01 10:00:02.5 +0000 "
            "UTC) -> a3");
  // IFDCD is 1200 ms, so the phase that began at 10:00:02.5 ends at 10:00:03.7.
  EXPECT_EQ(lines[3], "a3.LeaveActionAt(2020-06-01 10:00:03.7 +0000 UTC)");
  EXPECT_EQ(lines[5], "a4.LeaveActionAt(2020-06-01 10:00:02.5 +0000 UTC)");  // LPWD 0
  // REWD is not among the durations passed in, yet its phase is recorded. A missing duration does
  // not remove a phase, which is what keeps the indexes here stable.
  EXPECT_THAT(lines[24], HasSubstr("REWD - Reconnection Enumeration (Web Server)"));
  EXPECT_EQ(lines[26],
            "a2.ReportValueAt(ApplicationName, Notepad, 2020-06-01 10:00:02.5 +0000 UTC)");
  EXPECT_EQ(lines.back(), "a2.LeaveActionAt(2020-06-01 10:00:07.5 +0000 UTC)");
  EXPECT_THAT(lines,
              ::testing::Contains(
                  "a2.ReportValueAt(IsSharedSession, true, 2020-06-01 10:00:02.5 +0000 UTC)"));
  EXPECT_TRUE(
      log_.Contains("Received a Client Startup event but could not get the orvane "
                    "session. Starting a new session"));
  EXPECT_TRUE(log_.Contains("Could not find session from registry"));
  // The history names the action by the bare application name, without the "Client Startup - "
  // prefix that the SDK action carries.
  EXPECT_EQ(cache_->GetSession(3).History.back(),
            "EnterActionAt(Notepad, 2020-06-01 10:00:02.5 +0000 UTC)");
}

// The parent lasts as long as SSSD, 800 ms, and is not stretched for a longer phase: PLSD of 1500
// ms ends at 10:00:01.5, after the parent's 10:00:00.8.
TEST_F(HandlerTest, ServerStartupChildMayOutlastItsParent) {
  reader_.keys[kSessionKey] = {{"UserName", "jdoe"}, {"ClientName", "PC"}, {"ClientAddress", ""}};
  Make(/*capture=*/true);
  Dispatch(Instance("Citrix_Euem_ServerStartup", {{"Timestamp", "20200601100000.000000+000"}},
                    {{"SessionID", 3}, {"SSSD", 800}, {"PLSD", 1500}}));

  const auto lines = journal_->Lines();
  // The session is made from registry data, so the device id is the registry's user and client
  // name with the session id, "jdoe-PC-3". The empty ClientAddress is treated like a missing one
  // and gives the loopback address.
  EXPECT_EQ(lines[0], "CreateSessionAtWithDeviceID(127.0.0.1, 2020-06-01 10:00:00 +0000 UTC, " +
                          std::to_string(utils::Hash("jdoe-PC-3")) + ") -> s1");
  // With capture on, a follow-up session identifies its user straight after creation, before the
  // first action is entered.
  EXPECT_EQ(lines[1], "s1.IdentifyUser(jdoe)");
  EXPECT_THAT(lines, ::testing::Contains("a10.LeaveActionAt(2020-06-01 10:00:01.5 +0000 UTC)"));
  EXPECT_EQ(lines.back(), "a2.LeaveActionAt(2020-06-01 10:00:00.8 +0000 UTC)");
}

// The times are in milliseconds and become the length of both the action and its web request: 45
// gives an end at .045 s, 20 one at .02 s. Both requests carry the same byte counts, with
// InputBandwidthUsed as bytes sent and OutputBandwidthUsed as bytes received.
TEST_F(HandlerTest, RoundTripGivesTwoMeasurementsWithOneWebRequestEach) {
  Make(false);
  // Puts this one message into the journal, which fixes its place between the reported hostname
  // and the web request. The network latency half has no such line because its message is not
  // chosen.
  tee_.journaled = {"Reporting ICA Latency"};
  Dispatch(Instance("Citrix_Euem_RoundTrip", {{"Timestamp", "20200601100000.000000+000"}},
                    {{"SessionID", 3},
                     {"RoundtripTime", 45},
                     {"NetworkLatency", 20},
                     {"InputBandwidthUsed", 1200},
                     {"OutputBandwidthUsed", 5400}}));
  const std::string t = "2020-06-01 10:00:00 +0000 UTC";
  EXPECT_THAT(
      journal_->Lines(),
      ElementsAre(::testing::StartsWith("CreateSessionAt(127.0.0.1"),
                  "s1.EnterActionAt(ICA Latency Measurement, " + t + ") -> a2",
                  "a2.ReportValueAt(Hostname, VDA01, " + t + ")", "log:Reporting ICA Latency",
                  "a2.TraceWebRequestAt(http://VDA01:9001/ica_latency, " + t + ") -> w3",
                  "w3.SetBytesSent(1200)", "w3.SetBytesReceived(5400)",
                  "w3.StopAt(200, 2020-06-01 10:00:00.045 +0000 UTC)",
                  "a2.LeaveActionAt(2020-06-01 10:00:00.045 +0000 UTC)",
                  "s1.EnterActionAt(Network Latency Measurement, " + t + ") -> a4",
                  "a4.ReportValueAt(Hostname, VDA01, " + t + ")",
                  "a4.TraceWebRequestAt(http://VDA01:9001/network_latency, " + t + ") -> w5",
                  "w5.SetBytesSent(1200)", "w5.SetBytesReceived(5400)",
                  "w5.StopAt(200, 2020-06-01 10:00:00.02 +0000 UTC)",
                  "a4.LeaveActionAt(2020-06-01 10:00:00.02 +0000 UTC)"));
}

// The session ends at the disconnect's Timestamp, 13:00, although the clock stands at 12:00, and
// it leaves the cache at once.
TEST_F(HandlerTest, DisconnectEndsTheSessionAndLogsItsHistory) {
  Make(false);
  Dispatch(Connect("jdoe"));
  Dispatch(Instance("Citrix_Euem_ClientDisconnect", {{"Timestamp", "20200601130000.000000+000"}},
                    {{"SessionID", 3}}));

  EXPECT_EQ(journal_->Lines().back(), "s1.EndAt(2020-06-01 13:00:00 +0000 UTC)");
  EXPECT_EQ(cache_->Size(), 0);
  const auto entry = log_.Find("Ending session from ClientDisconnect");
  ASSERT_TRUE(entry);
  EXPECT_THAT(entry->Field("History").value_or(""),
              HasSubstr("CreateSessionAtWithDeviceID(10.0.0.7"));
  // The closing bracket in the expected text shows that the end is the last entry: EndAt has to be
  // added to the history before the history is logged.
  EXPECT_THAT(entry->Field("History").value_or(""),
              HasSubstr("EndAt(2020-06-01 13:00:00 +0000 UTC)]"));
}

// None of these events may make an SDK call, and the empty journal at the end covers all of them.
// What an event means depends on class and type together: a disconnect counts when its instance is
// created, a session-list entry when it is deleted, and a startup's deletion has no effect.
TEST_F(HandlerTest, EventsThatEndNothing) {
  Make(false);
  // A connect deletion for an id that is not cached still logs, with only the end text.
  const logging::Time at = clock_.Now();
  Dispatch(Connect("jdoe"), models::kInstanceDeletionEvent, at);
  const auto entry = log_.Find("Ending session from ClientConnect Delete");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Field("History"), "[EndAt(" + at.String() + ")]");

  Dispatch(Instance("Citrix_Euem_ClientDisconnect", {}, {{"SessionID", 3}}),
           models::kInstanceDeletionEvent);
  Dispatch(Instance("Citrix_Sessions", {}, {{"SessionID", 3}}), models::kInstanceCreationEvent);
  Dispatch(Instance("Citrix_Euem_ClientStartup", {}, {{"SessionID", 3}}),
           models::kInstanceDeletionEvent);
  EXPECT_THAT(journal_->Lines(), IsEmpty());
}

// Without a shared session, each of these three events could open one of its own. The startup and
// the round trip carry no Timestamp, so they also show that events placed by a fallback time still
// join the connect's session.
TEST_F(HandlerTest, EventsOfOneSessionInOneRoundShareOneSdkSession) {
  Make(false);
  // A startup, a connect and a round trip of one session in one round, several times over.
  for (int round = 0; round < 5; ++round) {
    // Makes each pass begin without a cached session, so that exactly one creation is expected
    // again.
    cache_->DeleteSession(3);
    const size_t before = Creations().size();
    const logging::Time now = clock_.Now();
    handler_->HandleRound({{Instance("Citrix_Euem_ClientStartup", {}, {{"SessionID", 3}}),
                            std::string(models::kInstanceCreationEvent), now},
                           {Connect("jdoe"), std::string(models::kInstanceCreationEvent), now},
                           {Instance("Citrix_Euem_RoundTrip", {}, {{"SessionID", 3}}),
                            std::string(models::kInstanceCreationEvent), now}});
    EXPECT_EQ(Creations().size(), before + 1);
  }
}

// A time that cannot be read must not compete for the later of the two. In the third case
// Timestamp is in another format; if its noon fallback took part, noon would beat 10:00:02.5 and
// win. The second case has June 31, which is no date, so Timestamp stands. The last case shows
// that WflcaTimestamp does not win when it is the earlier one.
TEST_F(HandlerTest, ALaunchStartsAtTheTimeReadFromItsInstance) {
  // The clock (12:00) stands for the parse-time fallback of a time that cannot be read.
  struct Case {
    const char* timestamp;
    const char* wflca;  // nullptr: no such property
    const char* start;
  };
  for (const Case& c : {
           Case{"20200601100000.000000+000", nullptr, "2020-06-01 10:00:00 +0000 UTC"},
           Case{"20200601100000.000000+000", "20200631100002.500000+000",
                "2020-06-01 10:00:00 +0000 UTC"},
           Case{"2020-06-01T10:00:00.000000", "20200601100002.500000+000",
                "2020-06-01 10:00:02.5 +0000 UTC"},
           Case{"20200601100003.000000+000", "20200601100002.500000+000",
                "2020-06-01 10:00:03 +0000 UTC"},
       }) {
    Make(false);
    std::map<std::string, std::string> strings = {{"ApplicationName", "App"},
                                                  {"Timestamp", c.timestamp}};
    if (c.wflca != nullptr) strings["WflcaTimestamp"] = c.wflca;
    const size_t before = journal_->Lines().size();
    Dispatch(Instance("Citrix_Euem_ClientStartup", strings, {{"SessionID", 3}, {"SCD", 1000}}));
    const auto lines = journal_->Lines();
    // Makes sure that both the session's creation, at index before, and the action after it are
    // there to be read.
    ASSERT_GT(lines.size(), before + 1);
    EXPECT_THAT(lines[before + 1],
                HasSubstr(std::string("EnterActionAt(Client Startup - App, ") + c.start + ")"))
        << c.timestamp << " / " << (c.wflca != nullptr ? c.wflca : "none");
    // The next case needs a creation line again; with the session still cached, the action would
    // sit at index before and the check would look at the wrong line.
    cache_->DeleteSession(3);
  }
}

// The session ends at 12:00:05. A round trip from 12:00:03 belongs to it and is dropped, while one
// from 12:00:30 opens a follow-up session. The new connect is timed 12:00:00, before the end, and
// still opens a session: a connect is not treated as late.
TEST_F(HandlerTest, EventsAfterTheEndOfTheirSession) {
  struct Case {
    const char* what;
    models::GenericInstancePtr event;
    size_t newSessions;
    uint64_t dropped;
  };
  for (const Case& c : {
           Case{"a round trip from before the end", RoundTrip("20200601120003.000000+000"), 0, 1},
           Case{"a round trip from after the end", RoundTrip("20200601120030.000000+000"), 1, 0},
           Case{"a new connect", Connect("jdoe"), 1, 0},
       }) {
    // A new handler for each case starts with a drop count of zero and no memory of the session
    // that ended in the case before.
    Make(false);
    log_.Clear();
    Dispatch(Connect("jdoe"));
    Dispatch(Disconnect("20200601120005.000000+000"));
    ASSERT_EQ(cache_->Size(), 0) << c.what;
    // Taken after the connect above, so the session opened as preparation is not counted among the
    // new ones.
    const size_t before = Creations().size();
    Dispatch(c.event);
    EXPECT_EQ(Creations().size(), before + c.newSessions) << c.what;
    EXPECT_EQ(handler_->LateEventsDropped(), c.dropped) << c.what;
    const auto dropped = log_.Find("Dropping an event of a session that has already ended");
    EXPECT_EQ(dropped.has_value(), c.dropped != 0) << c.what;
    // A drop is logged at debug level with the session id as text, so it can be traced without
    // raising a warning.
    if (dropped) {
      EXPECT_EQ(dropped->level, logging::Level::Debug);
      EXPECT_EQ(dropped->Field("SessionID"), "3");
    }
    cache_->DeleteSession(3);
  }
}

// The story of every SDK session the journal shows, one line each: the client address and start,
// then its actions and its end, in the order they were recorded ("10.0.0.7 from 12:00:00:
// Citrix login 12:00:00, end 12:00:05"). Sessions recorded side by side interleave in the
// journal; each one's own calls keep their order.
std::vector<std::string> Stories(const std::vector<std::string>& lines) {
  // Captures the address, the time of day and the session's name. The date is skipped, and the
  // ".*" passes over the zone and the device id, which is present in one form of the call and
  // absent in the other.
  static const std::regex create(R"(^CreateSession\w*\(([^,]+), \S+ (\S+) .* -> (s\d+)$)");
  // Matches actions entered on a session, not on another action, so login and startup phases stay
  // out of the stories. A name containing a comma would not match.
  static const std::regex action(R"(^(s\d+)\.EnterActionAt\(([^,]+), \S+ (\S+) )");
  static const std::regex end(R"(^(s\d+)\.EndAt\(\S+ (\S+) )");
  std::map<std::string, std::string> stories;
  // The map sorts by name, which would put s10 before s2; this list keeps the order of creation. A
  // session whose creation is not in the journal is not listed here and so yields no story.
  std::vector<std::string> order;
  std::smatch m;
  for (const std::string& line : lines) {
    if (std::regex_search(line, m, create)) {
      stories[m[3]] = m[1].str() + " from " + m[2].str() + ":";
      order.push_back(m[3]);
    } else if (std::regex_search(line, m, action)) {
      stories[m[1]] += " " + m[2].str() + " " + m[3].str() + ",";
    } else if (std::regex_search(line, m, end)) {
      stories[m[1]] += " end " + m[2].str() + ",";
    }
  }
  std::vector<std::string> out;
  for (const std::string& name : order) {
    std::string story = stories[name];
    // Drops the comma left by the last action or end. A session with neither keeps its colon.
    if (story.back() == ',') story.pop_back();
    out.push_back(story);
  }
  return out;
}

// One round's events, in whatever order the round lists them: an end ends its session between
// what came before and after it by the host's times; a connect opens its session before the
// other events of its part of the round; a launch, timed by the client's clock, goes with the
// round's last connect. A Citrix session id taken over by another user starts anew.
TEST_F(HandlerTest, ARoundIsRecordedPerSessionInTheOrderOfItsTimes) {
  const std::string created(models::kInstanceCreationEvent);
  const std::string deleted(models::kInstanceDeletionEvent);
  const logging::Time noon = clock_.Now();
  // Two times have to be kept apart in the cases below: this one is when the event was received,
  // while wmi gives the time written in the instance. Ends caused by a deletion use the first,
  // disconnects the second.
  const auto at = [&](int second) { return noon + std::chrono::seconds(second); };
  // The three digits complete the minute and the second: 5 becomes "005" and gives 12:00:05. This
  // works for 0 to 59.
  const auto wmi = [](int second) { return fmt::format("20200601120{:03}.000000+000", second); };
  const auto startup = [&](int second) {
    return Instance("Citrix_Euem_ClientStartup",
                    {{"ApplicationName", "Notepad"}, {"Timestamp", wmi(second)}},
                    {{"SessionID", 3}, {"SCD", 1000}});
  };
  const auto serverStartup = [&](int second) {
    return Instance("Citrix_Euem_ServerStartup", {{"Timestamp", wmi(second)}},
                    {{"SessionID", 3}, {"SSSD", 800}});
  };
  // A session-list entry that names neither user nor client. When it is deleted, the session ends
  // at the time of the event, since the instance has no time of its own.
  const auto sessionGone = Instance("Citrix_Sessions", {}, {{"SessionID", 3}});
  // The session-list instance of session 3 as a user and his client machine hold it.
  const auto listed = [](const char* user, const char* client, int state = 0) {
    // User and client are what tell a replaced entry of another session holder from the same
    // holder's entry with a changed state. Names differing in letter case count as the same user.
    return Instance("Citrix_Sessions", {{"UserName", user}, {"ClientName", client}},
                    {{"SessionID", 3}, {"State", state}});
  };
  const auto bob = [&](int second) { return Connect("bob", wmi(second), 3, "10.0.0.9"); };
  // The first round of many cases: it leaves session 3 open from 12:00:00 for the round under
  // test.
  const std::vector<models::GenericEvent> connected = {{Connect("jdoe", wmi(0)), created, at(0)}};
  const std::string login = "10.0.0.7 from 12:00:00: Citrix login 12:00:00";
  const struct {
    const char* what;
    // Rounds are handled in turn by one handler, so what an earlier round opened or ended is known
    // to the later ones. In the first case the second round holds a connect at :08, a round trip
    // at :10 and a disconnect at :05; the disconnect closes the old session at 12:00:05, the
    // connect opens another, and the round trip lands on that one.
    std::vector<std::vector<models::GenericEvent>> rounds;
    // One entry for each SDK session expected, including follow-up sessions, which are
    // recognisable by the loopback address when there is no registry key.
    std::vector<std::string> stories;
    // Counts over the whole case. A round trip from :03 in the same round as the disconnect at :05
    // is sorted before it and gives 0, but in a later round it gives 1. After a session-list
    // replacement ending at :10, a round trip from :09 is dropped if user and client stayed the
    // same, and opens a follow-up session if the client changed.
    uint64_t dropped;
    // The device of the first session, when session 3's registry key is there to tempt a
    // follow-up session (client LAPTOP-9 at 10.9.9.9); empty when there is no key.
    const char* device = "";
    // Used when device is set. A name with a domain in front shows that the registry and the
    // connect may write the same user differently without the session being split.
    const char* registryUser = "jdoe";
  } cases[] = {
      {"a disconnect, then a reconnect and a round trip: two sessions, one login each",
       {connected,
        {{Connect("jdoe", wmi(8)), created, at(10)},
         {RoundTrip(wmi(10)), created, at(10)},
         {Disconnect(wmi(5)), created, at(10)}}},
       {login + ", end 12:00:05",
        "10.0.0.7 from 12:00:08: Citrix login 12:00:08, ICA Latency Measurement 12:00:10, "
        "Network Latency Measurement 12:00:10"},
       0},
      {"a connect and a client startup of the same time",
       {{{startup(0), created, at(10)}, {Connect("jdoe", wmi(0)), created, at(10)}}},
       {login + ", Client Startup - Notepad 12:00:00"},
       0},
      {"a round trip and a later disconnect listed first: the round trip before the end",
       {connected, {{Disconnect(wmi(5)), created, at(10)}, {RoundTrip(wmi(3)), created, at(10)}}},
       {login +
        ", ICA Latency Measurement 12:00:03, Network Latency Measurement 12:00:03, end 12:00:05"},
       0},
      {"a round trip and a disconnect of the same time: the round trip before the end",
       {connected, {{Disconnect(wmi(5)), created, at(10)}, {RoundTrip(wmi(5)), created, at(10)}}},
       {login +
        ", ICA Latency Measurement 12:00:05, Network Latency Measurement 12:00:05, end 12:00:05"},
       0},
      {"a session delete, then a connect: the new connect opens a session of its own",
       {connected, {{Connect("jdoe", wmi(8)), created, at(10)}, {sessionGone, deleted, at(5)}}},
       {login + ", end 12:00:05", "10.0.0.7 from 12:00:08: Citrix login 12:00:08"},
       0},
      {"the connect instance vanishing: its session ends at the round's time",
       {connected, {{Connect("jdoe", wmi(0)), deleted, at(10)}}},
       {login + ", end 12:00:10"},
       0},
      {"a reconnect replacing the connect instance after a disconnect: the old instance's "
       "delete leaves the new session open, the new instance's delete ends it",
       {connected,
        {{Connect("jdoe", wmi(8)), created, at(10)},
         {Disconnect(wmi(5)), created, at(10)},
         {Connect("jdoe", wmi(0)), deleted, at(10)}},
        {{Connect("jdoe", wmi(8)), deleted, at(20)}}},
       {login + ", end 12:00:05", "10.0.0.7 from 12:00:08: Citrix login 12:00:08, end 12:00:20"},
       0},
      {"a reconnect replacing the connect instance without a disconnect: the session goes on",
       {connected,
        {{Connect("jdoe", wmi(0)), deleted, at(10)}, {Connect("jdoe", wmi(8)), created, at(10)}}},
       {login + ", Citrix login 12:00:08"},
       0},
      {"a reconnect and a session delete in the round: the delete ends only the session before",
       {connected,
        {{Connect("jdoe", wmi(8)), created, at(10)},
         {Disconnect(wmi(5)), created, at(10)},
         {sessionGone, deleted, at(10)}}},
       {login + ", end 12:00:05", "10.0.0.7 from 12:00:08: Citrix login 12:00:08"},
       0},
      {"a round trip after the disconnect and no reconnect: a follow-up session",
       {connected, {{RoundTrip(wmi(9)), created, at(10)}, {Disconnect(wmi(5)), created, at(10)}}},
       {login + ", end 12:00:05",
        "127.0.0.1 from 12:00:09: ICA Latency Measurement 12:00:09, Network Latency Measurement "
        "12:00:09"},
       0},
      {"two sessions interleaved",
       {{{Connect("jdoe", wmi(0)), created, at(10)},
         {Connect("ann", wmi(1), 4, "10.0.0.8"), created, at(10)},
         {RoundTrip(wmi(4), 4), created, at(10)},
         {RoundTrip(wmi(2)), created, at(10)},
         {Disconnect(wmi(3), 4), created, at(10)},
         {Disconnect(wmi(6)), created, at(10)}}},
       {login + ", ICA Latency Measurement 12:00:02, Network Latency Measurement 12:00:02, end "
                "12:00:06",
        "10.0.0.8 from 12:00:01: Citrix login 12:00:01, end 12:00:03",
        "127.0.0.1 from 12:00:04: ICA Latency Measurement 12:00:04, Network Latency Measurement "
        "12:00:04"},
       0},
      {"a round trip older than its session's end, in a later round: dropped",
       {connected, {{Disconnect(wmi(5)), created, at(10)}}, {{RoundTrip(wmi(3)), created, at(20)}}},
       {login + ", end 12:00:05"},
       1},
      {"a launch of a session that has ended, in a later round: its client time is not compared "
       "with the end, so it gets a follow-up session",
       {connected, {{Disconnect(wmi(5)), created, at(10)}}, {{startup(3), created, at(20)}}},
       {login + ", end 12:00:05", "127.0.0.1 from 12:00:03: Client Startup - Notepad 12:00:03"},
       0},
      {"a launch, a server startup and the connect of a new session in one round: one session "
       "from the connect holding all three",
       {{{Connect("jdoe", wmi(3)), created, at(10)},
         {startup(0), created, at(10)},
         {serverStartup(1), created, at(10)}}},
       {"10.0.0.7 from 12:00:03: Citrix login 12:00:03, Client Startup - Notepad 12:00:00, "
        "SSSD - Server Startup 12:00:01"},
       0,
       "jdoe-abc-3"},
      {"the same with a round trip in between, listed first",
       {{{RoundTrip(wmi(2)), created, at(10)},
         {serverStartup(1), created, at(10)},
         {startup(0), created, at(10)},
         {Connect("jdoe", wmi(3)), created, at(10)}}},
       {"10.0.0.7 from 12:00:03: Citrix login 12:00:03, Client Startup - Notepad 12:00:00, "
        "SSSD - Server Startup 12:00:01, ICA Latency Measurement 12:00:02, Network Latency "
        "Measurement 12:00:02"},
       0,
       "jdoe-abc-3"},
      {"a launch in a round with a disconnect and a reconnect goes with the reconnect",
       {connected,
        {{Connect("jdoe", wmi(8)), created, at(10)},
         {startup(7), created, at(10)},
         {Disconnect(wmi(5)), created, at(10)}}},
       {login + ", end 12:00:05",
        "10.0.0.7 from 12:00:08: Citrix login 12:00:08, Client Startup - Notepad 12:00:07"},
       0},
      {"a launch in a round with a disconnect and no connect goes with the session open before",
       {connected, {{Disconnect(wmi(5)), created, at(10)}, {startup(7), created, at(10)}}},
       {login + ", Client Startup - Notepad 12:00:07, end 12:00:05"},
       0},
      {"the session-list instance replaced by another user's, and his connect in the round: the "
       "old session ends before it; his session takes his later round trip, which is not late",
       {{{Connect("jdoe", wmi(0)), created, at(0)}, {listed("jdoe", "LAPTOP"), created, at(0)}},
        {{bob(8), created, at(10)},
         {listed("bob", "PC-BOB"), created, at(10)},
         {listed("jdoe", "LAPTOP"), deleted, at(10)}},
        {{RoundTrip(wmi(9)), created, at(20)}}},
       {login + ", end 12:00:08",
        "10.0.0.9 from 12:00:08: Citrix login 12:00:08, ICA Latency Measurement 12:00:09, "
        "Network Latency Measurement 12:00:09"},
       0},
      {"the session-list instance replaced by another client's without a connect: the old "
       "session ends at the round's time, and an event after it from before then is not late",
       {{{Connect("jdoe", wmi(0)), created, at(0)}, {listed("", "LAPTOP"), created, at(0)}},
        {{listed("", "PC-BOB"), created, at(10)}, {listed("", "LAPTOP"), deleted, at(10)}},
        {{RoundTrip(wmi(9)), created, at(20)}}},
       {login + ", end 12:00:10",
        "127.0.0.1 from 12:00:09: ICA Latency Measurement 12:00:09, Network Latency Measurement "
        "12:00:09"},
       0},
      {"the session-list instance replaced by one of the same user and client (its state "
       "changed): the session ends at the round's time",
       {{{Connect("jdoe", wmi(0)), created, at(0)}, {listed("jdoe", "LAPTOP"), created, at(0)}},
        {{listed("JDOE", "LAPTOP", 1), created, at(10)},
         {listed("jdoe", "LAPTOP"), deleted, at(10)}},
        {{RoundTrip(wmi(9)), created, at(20)}}},
       {login + ", end 12:00:10"},
       1},
      {"a connect of another user than the open session's: the open session ends before it, "
       "with what came before; the new user's later events land on his session",
       {connected,
        {{bob(8), created, at(10)}, {RoundTrip(wmi(7)), created, at(10)}},
        {{RoundTrip(wmi(12)), created, at(20)}}},
       {login + ", ICA Latency Measurement 12:00:07, Network Latency Measurement 12:00:07, end "
                "12:00:08",
        "10.0.0.9 from 12:00:08: Citrix login 12:00:08, ICA Latency Measurement 12:00:12, "
        "Network Latency Measurement 12:00:12"},
       0},
      {"a follow-up session made from the registry, which names the user otherwise, then his "
       "connect: the session goes on",
       {{{RoundTrip(wmi(2)), created, at(10)}}, {{Connect("jdoe", wmi(8)), created, at(20)}}},
       {"10.9.9.9 from 12:00:02: ICA Latency Measurement 12:00:02, Network Latency Measurement "
        "12:00:02, Citrix login 12:00:08"},
       0,
       "CORP\\jdoe-LAPTOP-9-3",
       "CORP\\jdoe"},
      {"a connect of the same user, written in other letters: the session goes on",
       {connected, {{Connect("JDoe", wmi(8)), created, at(10)}}},
       {login + ", Citrix login 12:00:08"},
       0},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, which the shared loop body could not show otherwise.
    SCOPED_TRACE(c.what);
    // The journal and the SDK double are replaced together because the double writes to the
    // journal it was built with. This and the new cache have to come before Make, which hands the
    // cache to the handler.
    journal_ = std::make_shared<Journal>();
    sdk_ = std::make_shared<RecordingOrvane>(journal_);
    cache_ = std::make_shared<citrix::SessionCache>();
    // A key left from an earlier case would give follow-up sessions the registry's client address
    // in place of the loopback one, and the stories would not match.
    reader_.keys.clear();
    const std::string device = c.device;
    if (!device.empty()) {
      reader_.keys[kSessionKey] = {
          {"UserName", c.registryUser}, {"ClientName", "LAPTOP-9"}, {"ClientAddress", "10.9.9.9"}};
    }
    Make(false);
    for (const auto& round : c.rounds)
      handler_->HandleRound(round);
    // Sessions may be recorded in a different order from the one listed, but within a story the
    // order of actions and end is fixed.
    EXPECT_THAT(Stories(journal_->Lines()), ::testing::UnorderedElementsAreArray(c.stories));
    EXPECT_EQ(handler_->LateEventsDropped(), c.dropped);
    if (!device.empty()) {
      // Guards the call to front below. As a fatal check it also leaves the test, so the cases
      // after a failing one do not run.
      ASSERT_FALSE(Creations().empty());
      // The device id shows which event made the first session. "jdoe-abc-3" comes from the
      // connect; had a launch in the same round opened it from the registry, it would contain
      // LAPTOP-9.
      EXPECT_THAT(Creations().front(), HasSubstr(std::to_string(utils::Hash(device))));
    }
  }
}

// Pushing eight entries more than the limit removes e0 to e7, so e8 becomes the oldest one kept.
// Dump mentions dropped entries in front of the kept ones, and an empty history gives plain
// brackets.
TEST(HistoryTest, KeepsTheNewestEntriesAndCountsTheRest) {
  History history;
  EXPECT_EQ(history.Dump(), "[]");
  for (size_t i = 0; i < History::kMaxEntries + 8; ++i)
    history.push_back("e" + std::to_string(i));
  EXPECT_EQ(history.size(), History::kMaxEntries);
  EXPECT_EQ(history.Dropped(), 8u);
  EXPECT_EQ(history.Entries().front(), "e8");
  EXPECT_EQ(history.back(), "e" + std::to_string(History::kMaxEntries + 7));
  EXPECT_EQ(history.Dump().rfind("[(8 earlier entries dropped) e8 e9 ", 0), 0u) << history.Dump();
}

// The connect adds one history entry here, as there are no logon timings and capture is off, and
// each of the 40 round trips adds two. Of these 81 entries the newest kMaxEntries stay and the
// rest are counted as dropped. The last round trip is from 12:01:39.
TEST_F(HandlerTest, TheHistoryOfALongSessionStaysWithinItsBound) {
  Make(false);
  Dispatch(Connect("jdoe"));
  for (int i = 0; i < 40; ++i)
    Dispatch(RoundTrip(fmt::format("202006011201{:02}.000000+000", i)));
  const History history = cache_->GetSession(3).History;
  EXPECT_EQ(history.size(), History::kMaxEntries);
  EXPECT_EQ(history.Dropped(), 1 + 2 * 40 - History::kMaxEntries);
  EXPECT_EQ(history.back(),
            "TraceWebRequestAt(http://VDA01:9001/network_latency, 2020-06-01 12:01:39 +0000 UTC)");
}

// GetSession hands out a copy, so a change to it has no effect on the cache until AddSession
// stores it. Code that adds to a session's history has to store the session again, or the entry is
// lost.
TEST(SessionCacheTest, CopiesAreIndependentUntilStored) {
  citrix::SessionCache cache;
  EXPECT_EQ(cache.Size(), 0);
  // An unknown id gives an empty session, not an error. The null OrvaneSession is how a caller
  // tells that nothing was cached.
  EXPECT_FALSE(cache.GetSession(7).OrvaneSession);
  cache.DeleteSession(7);  // absent: nothing happens

  auto journal = std::make_shared<Journal>();
  citrix::Session entry;
  entry.OrvaneSession = std::make_shared<vantrel::testing::RecordingSession>(journal, "s");
  entry.History.push_back("CreateSessionAt(127.0.0.1, t)");
  cache.AddSession(7, entry);
  citrix::Session copy = cache.GetSession(7);
  copy.History.push_back("IdentifyUser(x)");
  EXPECT_EQ(cache.GetSession(7).History.size(), 1u);
  // Storing under an id that is already present replaces the entry: the history grows to two while
  // the size stays at one.
  cache.AddSession(7, copy);
  EXPECT_EQ(cache.GetSession(7).History.size(), 2u);
  EXPECT_EQ(cache.Size(), 1);
}

}  // namespace
}  // namespace vantrel::citrix
