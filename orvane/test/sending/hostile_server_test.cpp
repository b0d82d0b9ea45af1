// A server (or whoever answers in its place) that sends durations and sizes at the ends of
// their ranges: the sender keeps its pace in virtual time, neither sending without pause nor
// sleeping for ever.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scripted_transport.h"
#include "sdk_test_support.h"
#include "sending/beacon_sender.h"
#include "sending/beacon_sending_context.h"

namespace orvane::testing {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using transport::Request;
using transport::TransportResult;

class HostileServerTest : public ::testing::Test, public CoreFixture {
 protected:
  HostileServerTest() {
    httpClientConfiguration->BaseURL = "http://collector.test/mbeacon";
    httpClientConfiguration->ApplicationID = "app";
    clock.SetAutoAdvance(true);
  }
  ~HostileServerTest() override { Stop(); }

  void Start(ScriptedTransport::Script script, size_t limit) {
    transport = std::make_shared<ScriptedTransport>(clock, std::move(script), limit);
    // Draws of 0: the open sessions' first round comes one send interval after the first round.
    context = std::make_shared<core::BeaconSendingContext>(
        log, httpClientConfiguration, clock, transport, nullptr, std::make_shared<FixedRandom>());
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
    sender.reset();
  }

  void OpenSessionWithAction() {
    auto s = NewSession();
    s->EnterAction("open")->LeaveAction();
    sessions.push_back(s);
  }

  std::vector<std::shared_ptr<core::Session>> sessions;
  std::shared_ptr<ScriptedTransport> transport;
  std::shared_ptr<core::BeaconSendingContext> context;
  std::shared_ptr<core::BeaconSender> sender;
};

// "Retry-After: 9223372036854775807" is a pause of the cache's record age (105 min): the posts
// come that far apart, not at once (a pause that wrapped) and not never (one that reached the end
// of time).
TEST_F(HostileServerTest, TheLargestRetryAfterPausesForTheRecordAge) {
  OpenSessionWithAction();
  Start(
      [](const Request& r, size_t i) -> TransportResult {
        if (i == 0) return Answer(200, "type=m&si=1");
        (void)r;
        return Answer(429, "", {{"retry-after", "9223372036854775807"}});
      },
      4);
  ASSERT_TRUE(transport->AwaitHolding());
  const auto seen = transport->Seen();
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 1; i < seen.size(); ++i)
    EXPECT_TRUE(seen[i].IsBeacon()) << i;
  const std::chrono::nanoseconds longest = core::DeliveryOptions{}.retryAfter.max;
  EXPECT_EQ(longest, std::chrono::minutes(105));
  EXPECT_EQ(seen[2].at - seen[1].at, longest);
  EXPECT_EQ(seen[3].at - seen[2].at, longest);
  for (const auto d : clock.Requested()) {
    EXPECT_LE(d, longest);
  }
  const auto warning = log->Find("Server value out of range, clamped");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->Field("key"), "retry-after");
}

// A send interval of 9223372036 s is one of a day: the open session goes out once a day, not in
// every one-second round. Time moves in large steps here, so that a day passes in a few rounds.
TEST_F(HostileServerTest, TheLargestSendIntervalSendsOpenSessionsOnceADay) {
  clock.SetAutoAdvance(false);
  OpenSessionWithAction();
  Start(
      [](const Request&, size_t) -> TransportResult { return Answer(200, "type=m&si=9223372036"); },
      SIZE_MAX);
  // Waits (in real time) until the machine waits once more than `before` times, or, when its
  // wait for work has not run out, goes on waiting.
  auto awaitSleep = [this](size_t before) {
    for (int i = 0; i < 50 && clock.Requested().size() <= before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(clock.AwaitWaiters(1));
  };
  awaitSleep(0);
  ASSERT_EQ(context->GetCurrentStateName(), "StateCaptureOn");
  EXPECT_EQ(context->GetSendInterval(), hours(24));
  const logging::Time start = transport->Seen().at(0).at;

  for (const seconds step : {seconds(1), seconds(hours(12)), seconds(hours(11))}) {
    const size_t sleeps = clock.Requested().size();
    clock.Advance(step);
    awaitSleep(sleeps);
    EXPECT_EQ(transport->Seen().size(), 1u)
        << "at " << logging::FormatDuration(clock.Now() - start);
  }
  clock.Advance(hours(1));
  ASSERT_TRUE(transport->AwaitRequests(2));
  const auto seen = transport->Seen();
  EXPECT_TRUE(seen[1].IsBeacon());
  EXPECT_EQ(seen[1].at - start, hours(24) + seconds(1));
}

// Beacon sizes at the ends of their range leave the chunk arithmetic sound: below the headroom
// no record fits and nothing is sent (the records stay); at the top everything goes in one chunk.
TEST_F(HostileServerTest, BeaconSizesAtTheEndsOfTheirRange) {
  struct Case {
    int64_t size;
    size_t requests;
  };
  for (const Case& c : {Case{std::numeric_limits<int64_t>::min(), 0}, Case{-1, 0}, Case{0, 0},
                        Case{std::numeric_limits<int64_t>::max(), 1}}) {
    SCOPED_TRACE(c.size);
    serverConfiguration->BeaconSizeInBytes = c.size;
    auto s = NewSession();
    for (int i = 0; i < 20; ++i)
      s->EnterAction("action " + std::to_string(i))->LeaveAction();
    transport = std::make_shared<ScriptedTransport>(
        clock, [](const Request&, size_t) -> TransportResult { return Answer(200); });
    // Draws of 0: the open sessions' first round comes one send interval after the first round.
    context = std::make_shared<core::BeaconSendingContext>(
        log, httpClientConfiguration, clock, transport, nullptr, std::make_shared<FixedRandom>());
    core::Delivery({}, nullptr).SendSession(*context, *s);
    EXPECT_EQ(transport->Seen().size(), c.requests);
    EXPECT_EQ(s->isEmpty(), c.requests > 0);
  }
}

}  // namespace
}  // namespace orvane::testing
