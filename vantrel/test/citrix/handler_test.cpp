#include "citrix/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "citrix/recording_orvane.h"
#include "logging/clock.h"
#include "logging/memory_logger.h"
#include "utils/hash.h"

namespace vantrel::citrix {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using vantrel::testing::Journal;
using vantrel::testing::RecordingOrvane;

// Registry keys by path, each a map of value name to text.
class FakeRegistryReader final : public registry::RegistryReader {
 public:
  std::map<std::string, std::map<std::string, std::string>> keys;

  Expected<std::unique_ptr<registry::RegistryKey>> OpenKey(const std::string& path) override {
    auto it = keys.find(path);
    if (it == keys.end()) return Error{"The system cannot find the file specified.", 2};
    return std::unique_ptr<registry::RegistryKey>(std::make_unique<Key>(it->second));
  }

 private:
  struct Key final : registry::RegistryKey {
    explicit Key(std::map<std::string, std::string> v) : values(std::move(v)) {}
    Expected<std::string> ReadString(const std::string& name) override {
      auto it = values.find(name);
      if (it == values.end()) return Error{"missing value", 2};
      return it->second;
    }
    std::map<std::string, std::string> values;
  };
};

// Answers every query with the same instances.
class FakeQuerier final : public wmi::Querier {
 public:
  explicit FakeQuerier(wmi::Instances instances) : instances_(std::move(instances)) {}
  Expected<wmi::Instances> Query(const std::string&, const std::string&) override {
    return instances_;
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string&, const std::string&) override {
    return instances_;
  }

 private:
  wmi::Instances instances_;
};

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

const char* kSessionKey = "SOFTWARE\\Citrix\\Ica\\Session\\3\\Connection";

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.SetAutoAdvance(true);  // the 100 ms pauses pass at once
  }

  // A handler over the double SDK; `capture` sets orvane_capture_user_data.
  Handler& Make(bool capture, wmi::Instances logonTimings = {}) {
    auto config = std::make_shared<models::Config>();
    config->CaptureUserData = capture;
    timings = std::move(logonTimings);
    auto registry = std::make_shared<registry::Registry>(log, reader, [this] {
      return std::unique_ptr<wmi::Querier>(std::make_unique<FakeQuerier>(timings));
    });
    HandlerEnvironment env;
    env.clock = &clock;
    env.hostname = "VDA01";
    env.orvane = [this] { return sdk; };
    handler = std::make_unique<Handler>(log, cache, registry, config, env);
    return *handler;
  }

  void Dispatch(models::GenericInstancePtr instance,
                std::string_view type = models::kInstanceCreationEvent) {
    Dispatch(instance, type, clock.Now());
  }
  void Dispatch(models::GenericInstancePtr instance, std::string_view type, logging::Time at) {
    ASSERT_TRUE(handler->OrvaneHandler({instance, std::string(type), at}).ok());
    handler->WaitForTasks();
  }

  std::vector<std::string> Creations() {
    std::vector<std::string> out;
    for (const auto& line : journal->Lines()) {
      if (line.rfind("CreateSession", 0) == 0) out.push_back(line);
    }
    return out;
  }

  logging::FakeClock clock;
  logging::MemoryLogger log;
  FakeRegistryReader reader;
  wmi::Instances timings;
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<orvane::Orvane> sdk = std::make_shared<RecordingOrvane>(journal);
  std::shared_ptr<citrix::SessionCache> cache = std::make_shared<citrix::SessionCache>();
  std::unique_ptr<Handler> handler;
};

models::GenericInstancePtr Connect(std::string user) {
  return Instance("Citrix_Euem_ClientConnect",
                  {{"ClientMachineIP", "10.0.0.7"},
                   {"ClientMachineName", "LAPTOP"},
                   {"InstanceId", "abc"},
                   {"ProcessId", "42"},
                   {"Timestamp", "20200601120000.000000+000"},
                   {"UserName", std::move(user)}},
                  {{"SessionID", 3},
                   {"EUEMVersion", 7},
                   {"PassthroughClientSessionId", 8},
                   {"PassthroughClientSessionTimestamp", 9}});
}

// Phases of 2 s, 1 s, 3 s and 0.5 s, at times unrelated to the connect's.
models::GenericInstancePtr LogonTimings() {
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

TEST_F(HandlerTest, ConnectRecordsLoginWithChainedPhasesAndIdentifiesRegistryUser) {
  reader.keys[kSessionKey] = {{"UserName", "jdoe"}, {"CtxSessionKey", "{KEY}"}};
  Make(/*capture=*/true, {LogonTimings()});
  Dispatch(Connect(""));

  const int64_t device = utils::Hash("-abc-3");
  EXPECT_THAT(
      journal->Lines(),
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
  EXPECT_EQ(cache->GetSession(3).History,
            (std::vector<std::string>{
                "CreateSessionAtWithDeviceID(10.0.0.7, 2020-06-01 12:00:00 +0000 UTC, -abc-3)",
                "LogonTimings()", "IdentifyUser(jdoe)"}));
}

TEST_F(HandlerTest, ConnectWithoutCaptureNeitherReportsNorIdentifiesUser) {
  Make(/*capture=*/false);
  Dispatch(Connect("jdoe"));

  const auto lines = journal->Lines();
  EXPECT_EQ(lines.front(), "CreateSessionAtWithDeviceID(10.0.0.7, 2020-06-01 12:00:00 +0000 UTC, " +
                               std::to_string(utils::Hash("jdoe-abc-3")) + ") -> s1");
  for (const auto& line : lines) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("UserName")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr("IdentifyUser")));
  }
  // No logon timings: the login action has no children and no length.
  EXPECT_EQ(lines.back(), "a2.LeaveActionAt(2020-06-01 12:00:00 +0000 UTC)");
  EXPECT_TRUE(log.Contains("Could not obtain LogonTimings"));
}

TEST_F(HandlerTest, SecondConnectOfCachedSessionAddsAnotherLoginToTheSameSession) {
  Make(/*capture=*/false);
  Dispatch(Connect("jdoe"));
  Dispatch(Connect("jdoe"));
  EXPECT_EQ(Creations().size(), 1u);
  int logins = 0;
  for (const auto& line : journal->Lines())
    logins += line.find("s1.EnterActionAt(Citrix login") == 0;
  EXPECT_EQ(logins, 2);
}

TEST_F(HandlerTest, EventsOutsideTheDayWindowAreDiscarded) {
  Make(false);
  struct Case {
    std::chrono::hours offset;
    bool handled;
  };
  for (const Case& c : {Case{std::chrono::hours(-25), false}, Case{std::chrono::hours(25), false},
                        Case{std::chrono::hours(-23), true}}) {
    log.Clear();
    cache->DeleteSession(3);
    const size_t before = journal->Lines().size();
    Dispatch(Connect("jdoe"), models::kInstanceCreationEvent, clock.Now() + c.offset);
    EXPECT_EQ(journal->Lines().size() > before, c.handled) << c.offset.count();
    EXPECT_EQ(log.Contains("Received an invalid timestamp for the event, discarding it"),
              !c.handled);
  }
}

TEST_F(HandlerTest, UnhandledClassIsReported) {
  Make(false);
  Dispatch(Instance("Citrix_Euem_SessionTerminate", {}));
  EXPECT_TRUE(log.Contains("Got an unexpected class"));
  EXPECT_THAT(journal->Lines(), IsEmpty());
}

TEST_F(HandlerTest, ClientStartupStartsAllPhasesAtTheLaterWflcaTimeOnAFollowUpSession) {
  Make(false);
  Dispatch(Instance("Citrix_Euem_ClientStartup",
                    {{"ApplicationName", "#Notepad#2"},
                     {"Timestamp", "20200601100000.000000+000"},
                     {"WflcaTimestamp", "20200601100002.500000+000"},
                     {"ClientSendTimestamp", "20200601100001.000000+000"}},
                    {{"SessionID", 3}, {"SCD", 5000}, {"IFDCD", 1200}, {"LPWD", 0}},
                    {{"IsSharedSession", true}}));

  const auto lines = journal->Lines();
  ASSERT_GE(lines.size(), 27u);
  EXPECT_EQ(lines[0], "CreateSessionAt(127.0.0.1, 2020-06-01 10:00:02.5 +0000 UTC) -> s1");
  EXPECT_EQ(lines[1],
            "s1.EnterActionAt(Client Startup - Notepad, 2020-06-01 10:00:02.5 +0000 UTC) -> a2");
  EXPECT_EQ(lines[2],
            "a2.EnterActionAt(IFDCD - ICA File Download (Client), 2020-06-01 10:00:02.5 +0000 "
            "UTC) -> a3");
  EXPECT_EQ(lines[3], "a3.LeaveActionAt(2020-06-01 10:00:03.7 +0000 UTC)");
  EXPECT_EQ(lines[5], "a4.LeaveActionAt(2020-06-01 10:00:02.5 +0000 UTC)");  // LPWD 0
  EXPECT_THAT(lines[24], HasSubstr("REWD - Reconnection Enumeration (Web Server)"));
  EXPECT_EQ(lines[26],
            "a2.ReportValueAt(ApplicationName, Notepad, 2020-06-01 10:00:02.5 +0000 UTC)");
  EXPECT_EQ(lines.back(), "a2.LeaveActionAt(2020-06-01 10:00:07.5 +0000 UTC)");
  EXPECT_THAT(lines,
              ::testing::Contains(
                  "a2.ReportValueAt(IsSharedSession, true, 2020-06-01 10:00:02.5 +0000 UTC)"));
  EXPECT_TRUE(
      log.Contains("Received a Client Startup event but could not get the orvane "
                   "session. Starting a new session"));
  EXPECT_TRUE(log.Contains("Could not find session from registry"));
  EXPECT_EQ(cache->GetSession(3).History.back(),
            "EnterActionAt(Notepad, 2020-06-01 10:00:02.5 +0000 UTC)");
}

TEST_F(HandlerTest, ServerStartupChildMayOutlastItsParent) {
  reader.keys[kSessionKey] = {{"UserName", "jdoe"}, {"ClientName", "PC"}, {"ClientAddress", ""}};
  Make(/*capture=*/true);
  Dispatch(Instance("Citrix_Euem_ServerStartup", {{"Timestamp", "20200601100000.000000+000"}},
                    {{"SessionID", 3}, {"SSSD", 800}, {"PLSD", 1500}}));

  const auto lines = journal->Lines();
  EXPECT_EQ(lines[0], "CreateSessionAtWithDeviceID(127.0.0.1, 2020-06-01 10:00:00 +0000 UTC, " +
                          std::to_string(utils::Hash("jdoe-PC-3")) + ") -> s1");
  EXPECT_EQ(lines[1], "s1.IdentifyUser(jdoe)");
  EXPECT_THAT(lines, ::testing::Contains("a10.LeaveActionAt(2020-06-01 10:00:01.5 +0000 UTC)"));
  EXPECT_EQ(lines.back(), "a2.LeaveActionAt(2020-06-01 10:00:00.8 +0000 UTC)");
}

TEST_F(HandlerTest, RoundTripGivesTwoMeasurementsWithOneWebRequestEach) {
  Make(false);
  Dispatch(Instance("Citrix_Euem_RoundTrip", {{"Timestamp", "20200601100000.000000+000"}},
                    {{"SessionID", 3},
                     {"RoundtripTime", 45},
                     {"NetworkLatency", 20},
                     {"InputBandwidthUsed", 1200},
                     {"OutputBandwidthUsed", 5400}}));
  const std::string t = "2020-06-01 10:00:00 +0000 UTC";
  EXPECT_THAT(
      journal->Lines(),
      ElementsAre(::testing::StartsWith("CreateSessionAt(127.0.0.1"),
                  "s1.EnterActionAt(ICA Latency Measurement, " + t + ") -> a2",
                  "a2.ReportValueAt(Hostname, VDA01, " + t + ")",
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

TEST_F(HandlerTest, DisconnectEndsTheSessionAndLogsItsHistory) {
  Make(false);
  Dispatch(Connect("jdoe"));
  Dispatch(Instance("Citrix_Euem_ClientDisconnect", {{"Timestamp", "20200601130000.000000+000"}},
                    {{"SessionID", 3}}));

  EXPECT_EQ(journal->Lines().back(), "s1.EndAt(2020-06-01 13:00:00 +0000 UTC)");
  EXPECT_EQ(cache->Size(), 0);
  const auto entry = log.Find("Ending session from ClientDisconnect");
  ASSERT_TRUE(entry);
  EXPECT_THAT(entry->Field("History").value_or(""),
              HasSubstr("CreateSessionAtWithDeviceID(10.0.0.7"));
  EXPECT_THAT(entry->Field("History").value_or(""),
              HasSubstr("EndAt(2020-06-01 13:00:00 +0000 UTC)]"));
}

TEST_F(HandlerTest, EventsThatEndNothing) {
  Make(false);
  // A connect deletion for an id that is not cached still logs, with only the end text.
  const logging::Time at = clock.Now();
  Dispatch(Connect("jdoe"), models::kInstanceDeletionEvent, at);
  const auto entry = log.Find("Ending session from ClientConnect Delete");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Field("History"), "[EndAt(" + at.String() + ")]");

  Dispatch(Instance("Citrix_Euem_ClientDisconnect", {}, {{"SessionID", 3}}),
           models::kInstanceDeletionEvent);
  Dispatch(Instance("Citrix_Sessions", {}, {{"SessionID", 3}}), models::kInstanceCreationEvent);
  Dispatch(Instance("Citrix_Euem_ClientStartup", {}, {{"SessionID", 3}}),
           models::kInstanceDeletionEvent);
  EXPECT_THAT(journal->Lines(), IsEmpty());
}

TEST_F(HandlerTest, RacingEventsOfOneSessionShareOneSdkSession) {
  Make(false);
  // A connect, a startup and a round trip of one session in the same poll, several times over.
  for (int round = 0; round < 5; ++round) {
    cache->DeleteSession(3);
    const size_t before = Creations().size();
    ASSERT_TRUE(handler
                    ->OrvaneHandler({Instance("Citrix_Euem_ClientStartup", {}, {{"SessionID", 3}}),
                                     std::string(models::kInstanceCreationEvent), clock.Now()})
                    .ok());
    ASSERT_TRUE(handler
                    ->OrvaneHandler(
                        {Connect("jdoe"), std::string(models::kInstanceCreationEvent), clock.Now()})
                    .ok());
    ASSERT_TRUE(handler
                    ->OrvaneHandler({Instance("Citrix_Euem_RoundTrip", {}, {{"SessionID", 3}}),
                                     std::string(models::kInstanceCreationEvent), clock.Now()})
                    .ok());
    handler->WaitForTasks();
    EXPECT_EQ(Creations().size(), before + 1);
  }
}

TEST(SessionCacheTest, CopiesAreIndependentUntilStored) {
  citrix::SessionCache cache;
  EXPECT_EQ(cache.Size(), 0);
  EXPECT_FALSE(cache.GetSession(7).OrvaneSession);
  cache.DeleteSession(7);  // absent: nothing happens

  auto journal = std::make_shared<Journal>();
  citrix::Session entry{std::make_shared<vantrel::testing::RecordingSession>(journal, "s"),
                        {"CreateSessionAt(127.0.0.1, t)"}};
  cache.AddSession(7, entry);
  citrix::Session copy = cache.GetSession(7);
  copy.History.push_back("IdentifyUser(x)");
  EXPECT_EQ(cache.GetSession(7).History.size(), 1u);
  cache.AddSession(7, copy);
  EXPECT_EQ(cache.GetSession(7).History.size(), 2u);
  EXPECT_EQ(cache.Size(), 1);
}

}  // namespace
}  // namespace vantrel::citrix
