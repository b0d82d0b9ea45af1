// The sending state machine in virtual time: init rounds, capture-off pauses, send timing, the
// handling of requests that got no answer, and the flush at shutdown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "scripted_transport.h"
#include "sdk_test_support.h"
#include "sending/beacon_sender.h"
#include "sending/beacon_sending_context.h"

namespace orvane::testing {
namespace {

using std::chrono::seconds;
using transport::Request;
using transport::TransportResult;

class BeaconSenderTest : public ::testing::Test, public CoreFixture {
 protected:
  BeaconSenderTest() {
    httpClientConfiguration->BaseURL = "http://collector.test/mbeacon";
    httpClientConfiguration->ApplicationID = "app";
    clock.SetAutoAdvance(true);
  }
  ~BeaconSenderTest() override { Stop(); }

  void Start(ScriptedTransport::Script script, size_t limit = SIZE_MAX) {
    transport = std::make_shared<ScriptedTransport>(clock, std::move(script), limit);
    context = std::make_shared<core::BeaconSendingContext>(log, httpClientConfiguration, clock,
                                                           transport);
    for (const auto& s : sessions)
      context->AddSession(s);
    sender = std::make_shared<core::BeaconSender>(log, context);
    sender->Initialize();
  }
  void Stop() {
    if (!sender) return;
    transport->Release();
    sender->Shutdown();
    sender->Join();
  }

  // Gaps between the requests of `seen`.
  static std::vector<std::chrono::nanoseconds> Gaps(const std::vector<SeenRequest>& seen) {
    std::vector<std::chrono::nanoseconds> gaps;
    for (size_t i = 1; i < seen.size(); ++i)
      gaps.push_back(seen[i].at - seen[i - 1].at);
    return gaps;
  }

  std::shared_ptr<core::Session> SessionWithAction(const std::string& name, bool finished) {
    auto s = NewSession();
    s->EnterAction(name)->LeaveAction();
    if (finished) s->End();
    sessions.push_back(s);
    return s;
  }

  std::vector<std::shared_ptr<core::Session>> sessions;
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<core::BeaconSendingContext> context;
  std::shared_ptr<core::BeaconSender> sender;
};

TEST_F(BeaconSenderTest, FailingServerKeepsInitInGrowingRoundsAndWaitTimesOut) {
  Start([](const Request&, size_t) -> TransportResult { return Answer(500); }, 18);
  ASSERT_TRUE(transport->AwaitHolding());

  const std::vector<std::chrono::nanoseconds> expected = {
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), std::chrono::minutes(1),
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), std::chrono::minutes(5),
      seconds(1), seconds(2), seconds(4), seconds(8), seconds(16)};
  EXPECT_EQ(Gaps(transport->Seen()), expected);
  EXPECT_EQ(context->GetCurrentStateName(), "StateInit");
  EXPECT_TRUE(log->Contains("Could not initialize orvane, sleeping"));

  EXPECT_FALSE(context->WaitForInitTimeout(seconds(10)));
  auto entry = log->Find("timed out waiting for init");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->level, logging::Level::Error);
  EXPECT_EQ(entry->Field("timeout"), "10s");

  Stop();
  EXPECT_FALSE(context->isInitOk());
  EXPECT_TRUE(context->isInitCompleted());
}

TEST_F(BeaconSenderTest, TooManyRequestsLeadsToCaptureOffThatChecksAfterRetryAfter) {
  SessionWithAction("open", false);
  Start(
      [](const Request& r, size_t i) -> TransportResult {
        if (r.method == "POST") return Answer(429, "", {{"retry-after", "30"}});
        return i == 0 ? Answer(200, "type=m&si=1") : Answer(200, "type=m&cp=0");
      },
      4);
  ASSERT_TRUE(transport->AwaitHolding());
  const auto seen = transport->Seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[1].IsBeacon());
  EXPECT_TRUE(seen[2].IsStatus());
  EXPECT_EQ(seen[2].at - seen[1].at, seconds(30));
  // Capture stays off (cp=0): the state keeps its pause.
  EXPECT_EQ(seen[3].at - seen[2].at, seconds(30));
  EXPECT_EQ(context->GetCurrentStateName(), "StateCaptureOff");
}

// Capture-on rounds run once a second: a finished session goes out in the first round, open
// sessions only when the server's send interval has passed since they last went out. A record
// made while the open session is being sent waits for the next interval.
TEST_F(BeaconSenderTest, FinishedSessionsGoAtOnceAndOpenOnesOncePerSendInterval) {
  auto open = SessionWithAction("open", false);
  SessionWithAction("finished", true);
  Start([open](const Request&, size_t i) -> TransportResult {
    if (i == 2) open->EnterAction("later")->LeaveAction();
    return Answer(200, "type=m&si=30");
  });
  // The open session has nothing more to send after the fourth request, so the sender runs on
  // without requests until it is stopped.
  ASSERT_TRUE(transport->AwaitRequests(4));
  const auto seen = transport->Seen();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_TRUE(seen[0].IsStatus());

  struct Expected {
    std::chrono::nanoseconds at;
    const char* has;
    const char* hasNot;
  };
  const Expected expected[] = {{seconds(1), "na=finished", "na=open"},
                               {seconds(30), "na=open", "na=later"},
                               {seconds(60), "na=later", "na=open"}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].has);
    const SeenRequest& r = seen[i + 1];
    EXPECT_TRUE(r.IsBeacon());
    EXPECT_EQ(r.at - seen[0].at, expected[i].at);
    const std::string body = Gunzip(r.request.body);
    EXPECT_THAT(body, ::testing::HasSubstr(expected[i].has));
    EXPECT_THAT(body, ::testing::Not(::testing::HasSubstr(expected[i].hasNot)));
  }
}

// No answer is no delivery: the chunk stays cached, nothing of the configuration changes, and
// the rounds back off until the server answers again.
TEST_F(BeaconSenderTest, BeaconWithoutAnswerKeepsDataAndConfigurationAndBacksOff) {
  auto finished = SessionWithAction("kept", true);
  Start([](const Request& r, size_t i) -> TransportResult {
    if (r.method == "POST" && i <= 3) return Refused();
    return Answer(200, "type=m&si=120&id=5");
  });
  ASSERT_TRUE(transport->AwaitRequests(5));
  const auto seen = transport->Seen();
  // Status, three refused posts one, two and four seconds apart, then the delivered one.
  const std::vector<std::chrono::nanoseconds> expected = {seconds(1), seconds(1), seconds(2),
                                                          seconds(4)};
  const auto gaps = Gaps(seen);
  EXPECT_EQ(std::vector(gaps.begin(), gaps.begin() + 4), expected);
  for (size_t i = 1; i <= 4; ++i) {
    EXPECT_TRUE(seen[i].IsBeacon());
    EXPECT_THAT(Gunzip(seen[i].request.body), ::testing::HasSubstr("na=kept"));
  }
  Stop();
  EXPECT_TRUE(context->isCaptureOn());
  EXPECT_EQ(context->GetLastServerConfiguration()->ServerID, 5);
  EXPECT_EQ(context->getSessionCount(), 0u);
}

TEST_F(BeaconSenderTest, NewSessionRequestWithoutAnswerKeepsTheSessionsBudget) {
  auto configuration = std::make_shared<BeaconConfiguration>(
      orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
  auto beacon =
      std::make_shared<core::Beacon>(log, cache, std::make_shared<providers::SessionIDProvider>(1),
                                     0, configuration, clock.Now(), 42, "10.0.0.1", clock, random);
  auto unconfigured = core::Session::NewSession(log, nullptr, beacon, clock.Now());
  sessions.push_back(unconfigured);
  Start([](const Request& r, size_t i) -> TransportResult {
    if (r.url.find("ns=1") != std::string::npos && i <= 6) return Refused();
    return Answer(200, "type=m&si=120");
  });
  ASSERT_TRUE(transport->AwaitRequests(8));
  Stop();
  EXPECT_TRUE(unconfigured->State().IsConfigured());
  EXPECT_EQ(unconfigured->getRemainingRequests(), core::MAX_NEW_SESSION_REQUESTS);
  EXPECT_NE(context->GetLastServerConfiguration()->ServerID, -1);
}

// Shutdown during a capture-on round: the flush ends the open session and sends its records
// with the end record at once, instead of waiting for the send interval.
TEST_F(BeaconSenderTest, ShutdownFlushesOpenSessionsWithTheirEnd) {
  // Time stands still, so the machine stays in its first capture-on pause until shutdown. (A
  // shutdown that lands while the init state is still finishing ends without a flush.)
  clock.SetAutoAdvance(false);
  auto open = SessionWithAction("flushed", false);
  Start([](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=120"); });
  ASSERT_TRUE(clock.AwaitWaiters(1));
  ASSERT_EQ(context->GetCurrentStateName(), "StateCaptureOn");
  Stop();

  const auto seen = transport->Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].IsStatus());
  EXPECT_TRUE(seen[1].IsBeacon());
  const std::string body = Gunzip(seen[1].request.body);
  EXPECT_THAT(body, ::testing::HasSubstr("na=flushed"));
  EXPECT_THAT(body, ::testing::HasSubstr("et=19"));
  EXPECT_TRUE(open->State().IsFinished());
  EXPECT_TRUE(open->isEmpty());
  EXPECT_EQ(context->getSessionCount(), 0u);
  EXPECT_EQ(context->GetCurrentStateName(), "StateTerminal");
}

// A prefix longer than the chunk limit leaves no room for a record: the send ends at once
// instead of asking for empty chunks for ever, and the records stay.
TEST_F(BeaconSenderTest, ChunkWithoutRecordEndsTheSend) {
  serverConfiguration->BeaconSizeInBytes = 1030;
  auto s = SessionWithAction("big", false);
  transport = std::make_shared<ScriptedTransport>(
      clock, [](const Request&, size_t) -> TransportResult { return Answer(200); });
  context =
      std::make_shared<core::BeaconSendingContext>(log, httpClientConfiguration, clock, transport);
  EXPECT_EQ(s->beacon()->send(*context).ResponseCode, 0);
  EXPECT_TRUE(transport->Seen().empty());
  EXPECT_FALSE(s->isEmpty());
}

}  // namespace
}  // namespace orvane::testing
