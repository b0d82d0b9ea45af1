// Capture follows the server's latest answer: sessions that were open while an answer switched
// capture off, and the sessions their proxies split off meanwhile, record again once a later
// answer switches it on. Only a session that used up its own new-session budget stays off.

#include "sending/beacon_sending_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/response_parser.h"
#include "sdk_test_support.h"
#include "sending/beacon_sender.h"
#include "session/session_proxy.h"
#include "session/session_watchdog.h"

namespace orvane::testing {
namespace {

using ::testing::Contains;
using ::testing::Not;

class CountingRandom final : public providers::RandomNumberGenerator {
 public:
  int64_t NextInt63() override { return (1000 + next_++) << 32; }
  int32_t NextIntn(int32_t) override { return 0; }

 private:
  int64_t next_ = 0;
};

class CaptureFollowsTheServerTest : public ::testing::Test, public CoreFixture {
 protected:
  CaptureFollowsTheServerTest() {
    watchdog = std::make_shared<core::SessionWatchdog>(
        log, std::make_shared<core::SessionWatchdogContext>(clock),
        std::make_shared<Housekeeper>(clock));
    NewSender();
  }
  // A fresh sender, with a cache and counts of its own.
  void NewSender() {
    counters = std::make_shared<SendingCounters>();
    sdkCache = std::make_shared<BeaconCache>(log, nullptr, counters);
    context = std::make_shared<core::BeaconSendingContext>(log, httpClientConfiguration, clock,
                                                           nullptr, counters);
    sender = std::make_shared<core::BeaconSender>(log, context);
  }
  ~CaptureFollowsTheServerTest() override { watchdog->Shutdown(); }

  void Answer(int code, const std::string& body) {
    ResponseParser parser(log);
    context->handleStatusResponse(NewStatusResponse(log, parser.ParseResponse(body), code, {}));
  }

  std::shared_ptr<core::SessionProxy> NewProxy() {
    core::SessionProxyDependencies d;
    d.log = log;
    d.parent = parent;
    d.beaconSender = sender;
    d.sessionWatchdog = watchdog;
    d.orvaneConfiguration = orvaneConfiguration;
    d.privacyConfiguration = privacyConfiguration;
    d.beaconCache = sdkCache;
    d.clock = &clock;
    d.random = numbers;
    auto proxy = core::SessionProxy::NewSessionProxy(d, "10.0.0.1", clock.Now());
    parent->storeChildInList(proxy);
    return proxy;
  }

  // The names of the actions cached for `session`.
  std::vector<std::string> Actions(const core::Session& session) {
    std::vector<std::string> names;
    for (const Record& r : Records(*sdkCache, session.beacon()->key())) {
      if (r.Get("et") == "1") names.push_back(r.Get("na"));
    }
    return names;
  }
  size_t CachedRecords(const std::vector<std::shared_ptr<core::Session>>& sessions) {
    size_t n = 0;
    for (const auto& s : sessions)
      n += Records(*sdkCache, s->beacon()->key()).size();
    return n;
  }

  std::shared_ptr<BeaconCache> sdkCache;
  // Every session its own number, so that no two sessions share a cache entry.
  std::shared_ptr<CountingRandom> numbers = std::make_shared<CountingRandom>();
  std::shared_ptr<RecordingParent> parent = std::make_shared<RecordingParent>();
  std::shared_ptr<core::BeaconSendingContext> context;
  std::shared_ptr<core::BeaconSender> sender;
  std::shared_ptr<core::SessionWatchdog> watchdog;
};

TEST_F(CaptureFollowsTheServerTest, OpenAndSplitSessionsRecordAgainOnceCaptureIsBackOn) {
  struct Case {
    const char* name;
    std::function<void()> captureOff;
  };
  const Case cases[] = {{"403 answer", [this] { Answer(403, ""); }},
                        {"cp=0 answer", [this] { Answer(200, "type=m&cp=0"); }},
                        {"capture-off state", [this] { context->disableCaptureAndClear(); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewSender();
    Answer(200, "type=m&si=120");
    auto split = NewProxy();
    auto plain = NewProxy();
    split->EnterAction("before")->LeaveAction();
    plain->EnterAction("before")->LeaveAction();
    auto first = split->getCurrentSession();

    c.captureOff();
    EXPECT_FALSE(context->isCaptureOn());
    EXPECT_FALSE(first->beacon()->isDataCapturingEnabled());
    EXPECT_FALSE(plain->getCurrentSession()->beacon()->isDataCapturingEnabled());
    split->EnterAction("while off")->LeaveAction();
    plain->EnterAction("while off")->LeaveAction();
    // A crash report splits the visit: the new session starts while capture is off.
    split->ReportCrash("crash", "reason", "stack");
    auto second = split->getCurrentSession();
    ASSERT_NE(second, first);
    auto late = NewProxy();  // made while capture is off

    Answer(200, "type=m&cp=1&si=120");
    EXPECT_TRUE(context->isCaptureOn());
    split->EnterAction("after")->LeaveAction();
    plain->EnterAction("after")->LeaveAction();
    late->EnterAction("after")->LeaveAction();

    EXPECT_THAT(Actions(*second), Contains("after"));
    EXPECT_THAT(Actions(*plain->getCurrentSession()), Contains("after"));
    EXPECT_THAT(Actions(*late->getCurrentSession()), Contains("after"));
    const std::vector<std::shared_ptr<core::Session>> all = {
        first, second, plain->getCurrentSession(), late->getCurrentSession()};
    for (const auto& s : all)
      EXPECT_THAT(Actions(*s), Not(Contains("while off")));

    // Every record is accounted for: dropped (by the answer, or refused while capture was off)
    // or still waiting.
    const SendingSummary summary = counters->Snapshot(0);
    EXPECT_GT(summary.RecordsDropped(), 0u);
    EXPECT_EQ(summary.RecordsRecorded, summary.RecordsDropped() + CachedRecords(all));
    EXPECT_EQ(summary.Waiting, CachedRecords(all));
    if (std::string(c.name) == "403 answer") {
      EXPECT_EQ(summary.DroppedServerVerdict, 4u);
    }

    for (const auto& proxy : {split, plain, late})
      proxy->End();
  }
}

TEST_F(CaptureFollowsTheServerTest, ASessionThatUsedUpItsBudgetStaysOff) {
  auto configuration = std::make_shared<BeaconConfiguration>(
      orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
  auto beacon = std::make_shared<core::Beacon>(
      log, sdkCache, std::make_shared<providers::SessionIDProvider>(1), 0, configuration,
      clock.Now(), 42, "10.0.0.1", clock, random);
  auto unconfigured = core::Session::NewSession(log, nullptr, beacon, clock.Now());
  context->AddSession(unconfigured);
  for (int i = 0; i < core::MAX_NEW_SESSION_REQUESTS; ++i)
    unconfigured->decreaseNumRemainingSessionRequests();
  unconfigured->disableCapture();  // what the sender does to a session without budget

  Answer(200, "type=m&cp=1&si=120");
  EXPECT_FALSE(beacon->isDataCapturingEnabled());
  unconfigured->EnterAction("ignored")->LeaveAction();
  EXPECT_THAT(Actions(*unconfigured), Not(Contains("ignored")));
}

}  // namespace
}  // namespace orvane::testing
