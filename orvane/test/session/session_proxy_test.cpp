// Session splitting by events, idle time and duration, and the watchdog that closes split-off
// sessions. The background tasks do not run, but for one test of the watchdog's waits: the tests
// drive the watchdog's passes themselves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "eventually.h"
#include "objects/null_action.h"
#include "protocol/response_parser.h"
#include "sdk_test_support.h"
#include "sending/beacon_sender.h"
#include "sending/beacon_sending_context.h"
#include "session/session_proxy.h"
#include "session/session_watchdog.h"

namespace orvane::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Builds the sending context, the sender and the watchdog around one fake clock, with the watchdog
// not started. A test sets the server's limits with Configure, makes a proxy, moves the clock and
// then calls the split and close passes itself, so nothing happens between two lines of a test.
class SessionProxyTest : public ::testing::Test, public CoreFixture {
 protected:
  SessionProxyTest() {
    context = std::make_shared<core::BeaconSendingContext>(log, httpClientConfiguration, clock);
    sender = std::make_shared<core::BeaconSender>(log, context);
    // Kept by the fixture as well as by the watchdog, so that tests can run its passes and look
    // into its lists directly.
    watchdogContext = std::make_shared<core::SessionWatchdogContext>(clock);
    watchdog = std::make_shared<core::SessionWatchdog>(log, watchdogContext,
                                                       std::make_shared<Housekeeper>(clock));
  }
  // A listed proxy and the watchdog hold each other until the watchdog shuts down.
  ~SessionProxyTest() override { watchdog->Shutdown(); }

  // The server's settings that new proxies start with.
  void Configure(const std::function<void(ResponseAttributes&)>& change) {
    // Starts from the defaults on each call, so a setting from an earlier Configure does not carry
    // over unless it is set again.
    ResponseAttributes attributes = DefaultResponseAttributes();
    change(attributes);
    context->updateFrom(NewStatusResponse(log, attributes, 200, {}));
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
    d.random = std::make_shared<FixedRandom>();
    auto proxy = core::SessionProxy::NewSessionProxy(d, "10.0.0.1", clock.Now());
    // The proxy has to be in the parent's list for a test to see that ending it takes it out
    // again.
    parent->storeChildInList(proxy);
    return proxy;
  }

  // Reads the cache that the proxies write to, by the session's own beacon key, so the records of
  // a split-off session stay apart from those of its successor.
  std::vector<Record> RecordsOf(const core::Session& s) {
    return Records(*sdkCache, s.beacon()->key());
  }

  std::shared_ptr<BeaconCache> sdkCache = std::make_shared<BeaconCache>(log);
  std::shared_ptr<RecordingParent> parent = std::make_shared<RecordingParent>();
  // Members are destroyed in reverse order: the watchdog is released before its context, and the
  // sender before the context it was built with.
  std::shared_ptr<core::BeaconSendingContext> context;
  std::shared_ptr<core::BeaconSender> sender;
  std::shared_ptr<core::SessionWatchdogContext> watchdogContext;
  std::shared_ptr<core::SessionWatchdog> watchdog;
};

// With a limit of 2, a1 and a2 stay in the first session and a3 opens the second. IdentifyUser
// does not use up the limit, or a2 would have split already.
TEST_F(SessionProxyTest, SplitsByEventsAndIdentifiesTheUserAgain) {
  Configure([](ResponseAttributes& a) { a.MaxEventsPerSession = 2; });
  auto proxy = NewProxy();
  proxy->IdentifyUser("alice");
  auto first = proxy->getCurrentSession();
  proxy->EnterAction("a1")->LeaveAction();
  auto open = proxy->EnterAction("a2");
  EXPECT_EQ(proxy->getCurrentSession(), first);

  proxy->EnterAction("a3");
  auto second = proxy->getCurrentSession();
  ASSERT_NE(second, first);
  // A split by events goes on with the next sequence number, whereas a split by time or a crash
  // report starts again at 0.
  EXPECT_EQ(second->beacon()->key().BeaconSeqNo, 1);
  EXPECT_EQ(context->getSessionCount(), 2u);

  // The first session still has an open action: it waits with the watchdog.
  EXPECT_FALSE(first->State().IsFinished());
  EXPECT_THAT(watchdogContext->getSessionsToClose(), ::testing::ElementsAre(first));
  // Leaving the last open action finishes the waiting session and takes it off the watchdog's list
  // at once, without a pass of the watchdog.
  open->LeaveAction();
  EXPECT_TRUE(first->State().IsFinished());
  EXPECT_TRUE(watchdogContext->getSessionsToClose().empty());

  // The user's tag has to come right after the new session's first record, because the
  // identification was written to the first session only.
  const auto records = RecordsOf(*second);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].Get("et"), "18");
  EXPECT_EQ(records[1].Get("et"), "60");
  EXPECT_EQ(records[1].Get("na"), "alice");
}

TEST_F(SessionProxyTest, NoSplitByEventsWithoutAPositiveLimit) {
  // Zero and a negative limit both mean no limit, so five actions stay in one session.
  for (int64_t limit : {int64_t{0}, int64_t{-1}}) {
    Configure([limit](ResponseAttributes& a) { a.MaxEventsPerSession = limit; });
    auto proxy = NewProxy();
    auto first = proxy->getCurrentSession();
    for (int i = 0; i < 5; ++i)
      proxy->EnterAction("a")->LeaveAction();
    EXPECT_EQ(proxy->getCurrentSession(), first) << limit;
  }
}

TEST_F(SessionProxyTest, SplitsByIdleTimeThroughTheWatchdog) {
  // A zero duration turns that split off, which leaves idle time as the only cause.
  Configure([](ResponseAttributes& a) {
    a.SessionTimeout = minutes(30);
    a.MaxSessionDuration = std::chrono::nanoseconds::zero();
  });
  auto proxy = NewProxy();
  auto first = proxy->getCurrentSession();
  const auto start = first->beacon()->GetSessionStartTime();
  EXPECT_THAT(watchdogContext->getSessionsToSplitByTimeout(), ::testing::Contains(proxy));
  // Before the deadline the call changes nothing and returns the time at which the session would
  // split.
  EXPECT_EQ(proxy->splitSessionByTime(), start + minutes(30));
  // The split is 30 minutes away, but the pass asks to be run again after five seconds.
  EXPECT_EQ(watchdogContext->splitTimedOutSessions(), seconds(5));

  clock.Advance(minutes(30) + seconds(1));
  // One second past the deadline the same call splits, and the time it returns already belongs to
  // the new session, counted from now.
  EXPECT_EQ(proxy->splitSessionByTime(), clock.Now() + minutes(30));
  auto second = proxy->getCurrentSession();
  ASSERT_NE(second, first);
  // No action is open, so the old session finishes within the split and needs no grace period.
  EXPECT_TRUE(first->State().IsFinished());
  EXPECT_EQ(second->beacon()->key().BeaconSeqNo, 0);
}

TEST_F(SessionProxyTest, TheEarlierOfIdleAndDurationSplitsAndTheWatchdogSleepsUntilIt) {
  Configure([](ResponseAttributes& a) {
    a.SessionTimeout = minutes(30);
    a.MaxSessionDuration = seconds(2);
  });
  auto proxy = NewProxy();
  const auto start = proxy->getCurrentSession()->beacon()->GetSessionStartTime();
  EXPECT_EQ(proxy->splitSessionByTime(), start + seconds(2));
  // The duration ends the session after 2 s, long before the 30 idle minutes. That is under the
  // usual five seconds, so the watchdog's sleep shrinks to it.
  EXPECT_EQ(watchdogContext->splitTimedOutSessions(), seconds(2));
}

// Split limits at the ends of their ranges never split at once, as the server sent them
// (clamped to a year when parsed) or beyond anything the parser lets through: a limit added to
// a time holds at the end of time instead of wrapping into the past.
TEST_F(SessionProxyTest, SplitLimitsAtTheirExtremesDoNotSplitOnEveryPass) {
  // 200000000 minutes are 1.2e19 ns, more than the 9.2e18 that 64 signed bits hold, so the value
  // has to be clamped before it becomes nanoseconds.
  ResponseParser parser(log);
  const ResponseAttributes parsed = parser.ParseResponse(
      R"({"mobileAgentConfig": {"maxSessionDurationMins": 200000000,
          "sessionTimeoutSec": 9000000000},
          "appConfig": {"capture": 1, "reportCrashes": 1, "reportErrors": 1,
          "trafficControlPercentage": 100}})");
  ResponseAttributes largest = DefaultResponseAttributes();
  largest.SessionTimeout = std::chrono::nanoseconds::max();
  largest.MaxSessionDuration = std::chrono::nanoseconds::max();
  for (const ResponseAttributes& attributes : {parsed, largest}) {
    context->updateFrom(NewStatusResponse(log, attributes, 200, {}));
    auto proxy = NewProxy();
    auto first = proxy->getCurrentSession();
    // A deadline that wrapped into the past would split on the first pass. Three passes an hour
    // apart must each find the deadline ahead and the same session in place.
    for (int pass = 0; pass < 3; ++pass) {
      clock.Advance(std::chrono::hours(1));
      EXPECT_GT(proxy->splitSessionByTime(), clock.Now());
      EXPECT_EQ(watchdogContext->splitTimedOutSessions(), seconds(5));
      EXPECT_EQ(proxy->getCurrentSession(), first);
    }
    EXPECT_FALSE(first->State().IsFinished());
  }
}

TEST_F(SessionProxyTest, WatchdogEndsAQueuedSessionAfterItsGracePeriod) {
  Configure([](ResponseAttributes& a) {
    a.MaxEventsPerSession = 1;
    a.SessionTimeout = minutes(10);
  });
  auto proxy = NewProxy();
  auto first = proxy->getCurrentSession();
  // The returned action is not kept, yet the session stays open: dropping the handle does not
  // leave the action.
  proxy->EnterAction("forgotten");
  proxy->EnterAction("next");
  ASSERT_THAT(watchdogContext->getSessionsToClose(), ::testing::ElementsAre(first));
  // Grace period: half the session timeout.
  EXPECT_EQ(first->getSplitByEventsGracePeriodEndTime(), clock.Now() + minutes(5));
  // The grace period has five minutes to run, so this pass only reports when to look again and
  // must not end the session.
  EXPECT_EQ(watchdogContext->closeExpiredSessions(), seconds(5));
  EXPECT_FALSE(first->State().IsFinished());

  clock.Advance(minutes(5) + seconds(1));
  watchdogContext->closeExpiredSessions();
  EXPECT_TRUE(first->State().IsFinished());
  EXPECT_TRUE(watchdogContext->getSessionsToClose().empty());
  // Ending the session by force must still write the action that nobody left, or its data would be
  // lost.
  bool actionRecorded = false;
  for (const auto& r : RecordsOf(*first)) {
    EXPECT_NE(r.Get("et"), "19") << "no session end record for a split-off session";
    if (r.Get("na") == "forgotten") actionRecorded = true;
  }
  EXPECT_TRUE(actionRecorded);
}

// Run by the housekeeper, the watchdog has no deadline while nothing is listed: a session listed
// for closing wakes it, it waits out the grace period and then waits for nothing again.
TEST_F(SessionProxyTest, TheWatchdogSleepsWithNothingListedAndWakesForAListedSession) {
  Configure([](ResponseAttributes& a) {
    a.MaxEventsPerSession = 1;
    a.SessionTimeout = seconds(0);  // no split by idle time: the proxy is not listed
    a.SendInterval = seconds(3);
  });
  // Here the watchdog runs in the background, so the checks below have to wait for it instead of
  // reading its state straight away.
  watchdog->Initialize();
  auto proxy = NewProxy();
  auto first = proxy->getCurrentSession();
  proxy->EnterAction("forgotten");
  proxy->EnterAction("next");
  // The wait is requested on another thread; without this, Requested() could still be empty when
  // back() reads it.
  ASSERT_TRUE(clock.AwaitWaiters(1));
  EXPECT_EQ(clock.Requested().back(), seconds(3))
      << "only the grace period (the send interval without a session timeout)";

  // A second each step, whether the pass's wait began before it or after: the grace period ends
  // within a few.
  const auto finished = [&] { return first->State().IsFinished(); };
  for (int i = 0; i < 10 && !finished(); ++i) {
    clock.Advance(seconds(1));
    // The result is ignored on purpose: this only gives the watchdog's thread a little real time
    // to react to the step. The check after the loop decides.
    Eventually(finished, std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(Eventually(finished, std::chrono::seconds(5)));
  EXPECT_TRUE(Eventually([&] { return clock.Waiters() == 0; }, std::chrono::seconds(5)))
      << "with nothing listed the watchdog waits for no time";
  // A wait longer than the grace period would show the watchdog polling while it had nothing to
  // do.
  for (const auto wait : clock.Requested())
    EXPECT_LE(wait, seconds(3));
  // Join waits for the background work to end while the clock and the contexts still exist. The
  // fixture's destructor calls Shutdown once more, so a repeated call has to be harmless.
  watchdog->Shutdown();
  watchdog->Join();
}

TEST_F(SessionProxyTest, EndWritesTheEndRecordOnlyForTheCurrentSession) {
  Configure([](ResponseAttributes& a) { a.MaxEventsPerSession = 1; });
  auto proxy = NewProxy();
  auto first = proxy->getCurrentSession();
  proxy->EnterAction("open");
  proxy->EnterAction("second");
  auto second = proxy->getCurrentSession();
  // The first End also closes the split-off session, whose action is still open; the second must
  // not write another end record.
  proxy->End();
  proxy->End();

  auto endRecords = [&](const core::Session& s) {
    int n = 0;
    for (const auto& r : RecordsOf(s))
      n += r.Get("et") == "19";
    return n;
  };
  EXPECT_EQ(endRecords(*first), 0);
  EXPECT_EQ(endRecords(*second), 1);
  EXPECT_EQ(proxy->getChildCount(), 0);
  EXPECT_EQ(parent->getChildCount(), 0);
  EXPECT_TRUE(watchdogContext->getSessionsToClose().empty());
  // After the end, a late call gets the shared null action instead of null, and the zero time says
  // that there is no further split to wait for.
  EXPECT_EQ(proxy->EnterAction("late"), core::NullAction::Instance());
  EXPECT_TRUE(proxy->splitSessionByTime().IsZero());
}

// No limit is configured here: the crash report alone ends the session, and the user is identified
// again in the new one.
TEST_F(SessionProxyTest, CrashReportStartsANewInitialSession) {
  auto proxy = NewProxy();
  proxy->IdentifyUser("bob");
  auto first = proxy->getCurrentSession();
  proxy->ReportCrash("boom", "reason", "stack");
  auto second = proxy->getCurrentSession();
  ASSERT_NE(second, first);
  EXPECT_TRUE(first->State().IsFinished());
  EXPECT_EQ(second->beacon()->key().BeaconSeqNo, 0);
  const auto records = RecordsOf(*second);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[1].Get("na"), "bob");
}

}  // namespace
}  // namespace orvane::testing
