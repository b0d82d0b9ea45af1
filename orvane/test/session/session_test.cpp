/*
 * Drives sessions with nested actions and web request tracers, then checks what they record, what
 * their calls return and which children remain open. The tests pass explicit times through At()
 * and move a settable clock, so that timestamps, durations and sequence numbers can be compared
 * exactly. Objects form a tree: closing or cancelling a parent reaches its open children, and a
 * closed object leaves its parent's list. Calls that come too late must write nothing and still
 * return something usable, down to the null objects. The last test gives up exact values and
 * checks the same closing rules under concurrent use.
 */
#include "session/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objects/action.h"
#include "objects/null_action.h"
#include "objects/null_session.h"
#include "objects/null_web_request_tracer.h"
#include "objects/web_request_tracer.h"
#include "sdk_test_support.h"

namespace orvane::testing {
namespace {

using std::chrono::milliseconds;

// gtest builds a new fixture for each test, so the parent, clock, log and records that one test
// changes are not seen by the next.
class SessionTest : public ::testing::Test, public CoreFixture {
 protected:
  // Turns an offset in milliseconds into a time counted from StartTime(). At(210) therefore shows
  // up as t0=210 in the record of a value reported then.
  logging::Time At(int64_t ms) { return StartTime() + milliseconds(ms); }

  std::shared_ptr<RecordingParent> parent = std::make_shared<RecordingParent>();

  // Stores the session in the parent's list explicitly, so that the later checks for a child count
  // of 0 have an entry whose removal they can observe. Tests that don't look at the parent call
  // NewSession() instead.
  std::shared_ptr<core::Session> NewChildSession() {
    auto session = NewSession(parent);
    parent->storeChildInList(session);
    return session;
  }
};

// Asks for the dynamic type behind an interface pointer. A null pointer gives false as well, so a
// true result also proves that an object was returned.
template <class T, class U>
bool IsA(const std::shared_ptr<U>& p) {
  return std::dynamic_pointer_cast<T>(p) != nullptr;
}

TEST_F(SessionTest, OneVisitRecordsEverythingInOrder) {
  auto session = NewChildSession();
  auto outer = session->EnterActionAt("outer", At(100));
  auto inner = outer->EnterActionAt("inner", At(200));
  inner->ReportValueAt("text", Value("t"), At(210))
      ->ReportValueAt("int", Value(7), At(220))
      ->ReportValueAt("double", Value(0.25), At(230));
  outer->ReportEventAt("event", At(300))->ReportErrorAt("error", "cause", "", "", At(310));
  auto request = outer->TraceWebRequestAt("http://a/b", At(400));
  // The tag ends in 9, the sequence number the request took when it was started; the same number
  // returns as s0=9 in its record below.
  EXPECT_EQ(request->GetTag(), "MT_3_1_42_1235_appid+1_1_1_9");
  // The byte counts must be set before StopAt(), because a stopped tracer ignores later changes.
  request->SetBytesSent(100)->SetBytesReceived(2000);
  request->StopAt(200, At(480));
  inner->LeaveActionAt(At(500));
  // The clock is set to 700 while the action is left at 600, which keeps the two apart in the
  // outer record: t0=700 is the clock, and t1=500 is the duration from 100 to 600.
  clock.Set(At(700));
  EXPECT_EQ(outer->LeaveActionAt(At(600)), nullptr);
  clock.Set(At(800));
  session->EndAt(At(800));

  // Sequence numbers are handed out in call order: 1 for the session start, 2 and 3 for entering
  // the two actions, 4 to 8 for the reports, 9 and 10 for the request's start and stop, 11 and 12
  // for leaving inner and outer, 13 for the end. An action or request holds two of them, s0 from
  // its start and s1 from its finish.
  EXPECT_EQ(Texts(*session), (std::vector<std::string>{
                                 "et=18&it=1&pa=0&s0=1&t0=0",
                                 "et=11&it=1&na=text&pa=2&s0=4&t0=210&vl=t",
                                 "et=12&it=1&na=int&pa=2&s0=5&t0=220&vl=7",
                                 "et=13&it=1&na=double&pa=2&s0=6&t0=230&vl=0.25",
                                 "et=10&it=1&na=event&pa=1&s0=7&t0=300",
                                 "et=42&it=1&na=error&pa=1&s0=8&t0=310&ev=cause&tt=c",
                                 "et=30&it=1&na=http://a/b&pa=1&s0=9&t0=400&s1=10&t1=80&bs=100"
                                 "&br=2000&rc=200",
                                 "et=19&it=1&pa=0&s0=13&t0=800",
                                 // Action records follow the events; each is timed by the clock
                                 // at the moment it is left.
                                 "et=1&it=1&na=inner&ca=2&pa=1&s0=3&t0=0&s1=11&t1=300",
                                 "et=1&it=1&na=outer&ca=1&pa=0&s0=2&t0=700&s1=12&t1=500",
                             }));
  EXPECT_TRUE(session->State().IsFinished());
  EXPECT_EQ(parent->getChildCount(), 0);
}

// Neither child is closed by the test itself, so both take their end from the parent's 1000: the
// child entered at 10 lasts 990 and the request started at 20 lasts 980.
TEST_F(SessionTest, LeavingAnActionClosesItsOpenChildrenFirstAtItsEndTime) {
  auto session = NewSession();
  auto action = session->EnterActionAt("parent", At(0));
  auto child = action->EnterActionAt("child", At(10));
  auto tracer = action->TraceWebRequestAt("u", At(20));
  auto& composite = dynamic_cast<core::Action&>(*action);
  EXPECT_EQ(composite.getChildCount(), 2);

  action->LeaveActionAt(At(1000));

  EXPECT_EQ(composite.getChildCount(), 0);
  const auto records = Records(*session);
  // Index 0 is the session start. The web record comes before both action records although the
  // child was closed earlier, so position in this list doesn't give the closing order; s1 does.
  ASSERT_EQ(records.size(), 4u);
  const auto& web = records[1];
  const auto& childRecord = records[2];
  const auto& parentRecord = records[3];
  EXPECT_EQ(web.Get("et"), "30");
  EXPECT_FALSE(web.Has("rc"));  // closed by its parent: response code 0
  EXPECT_EQ(web.Get("t1"), "980");
  EXPECT_EQ(childRecord.Get("na"), "child");
  EXPECT_EQ(childRecord.Get("t1"), "990");
  EXPECT_EQ(parentRecord.Get("na"), "parent");
  EXPECT_LT(web.Int("s1"), parentRecord.Int("s1"));
  EXPECT_LT(childRecord.Int("s1"), parentRecord.Int("s1"));
  // The child was entered before the tracer was added, so it is closed first: it gets s1=5, the
  // tracer 6 and the parent 7.
  EXPECT_EQ(childRecord.Int("s1"), web.Int("s1") - 1);  // closed in list order
}

TEST_F(SessionTest, LeaveAndCancelHappenOnceAndReturnTheParentAction) {
  auto session = NewSession();
  auto top = session->EnterActionAt("top", At(0));
  auto child = top->EnterActionAt("child", At(1));
  EXPECT_EQ(child->LeaveActionAt(At(2)), top);
  EXPECT_EQ(child->LeaveActionAt(At(3)), top);
  EXPECT_EQ(child->CancelActionAt(At(3)), top);
  EXPECT_EQ(top->LeaveActionAt(At(4)), nullptr);
  EXPECT_EQ(top->CancelAction(), nullptr);
  // The session start, the child and top. Repeated leaves add no record, and cancelling an action
  // already left doesn't take its record back.
  EXPECT_EQ(Records(*session).size(), 3u);

  // A left action only logs: reports write nothing, enter and trace hand out null objects.
  top->ReportEvent("late")->ReportValue("late", 1)->ReportError("late", "", "", "");
  EXPECT_TRUE(IsA<core::NullAction>(top->EnterAction("late")));
  EXPECT_TRUE(IsA<core::NullWebRequestTracer>(top->TraceWebRequest("late")));
  EXPECT_EQ(Records(*session).size(), 3u);
  EXPECT_TRUE(log->Contains("ReportEvent()"));
}

// A caller may let go of the parent and chain on what the child's leave returns later.
TEST_F(SessionTest, ALeftChildStillReturnsItsParentAfterTheCallerReleasedIt) {
  // Runs both orders, because the child must keep its way back to the parent whether it was left
  // by its own call or closed by the parent's leave.
  for (const bool parentLeftFirst : {false, true}) {
    SCOPED_TRACE(parentLeftFirst ? "parent left first" : "child left first");
    auto session = NewSession();
    auto top = session->EnterActionAt("top", At(0));
    auto child = top->EnterActionAt("child", At(1));
    if (parentLeftFirst) {
      top->LeaveActionAt(At(2));  // leaves the child too
    } else {
      EXPECT_EQ(child->LeaveActionAt(At(2)), top);
      top->LeaveActionAt(At(3));
    }
    // A weak pointer observes the parent without keeping it alive, so expired() tells whether some
    // other owner remains.
    std::weak_ptr<orvane::Action> released = top;
    top.reset();
    ASSERT_FALSE(released.expired());  // held by the child, no one else

    auto again = child->LeaveActionAt(At(4));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again, released.lock());
    EXPECT_EQ(dynamic_cast<core::Action&>(*again).name(), "top");
    EXPECT_EQ(child->CancelActionAt(At(5)), again);
    EXPECT_EQ(again->LeaveActionAt(At(6)), nullptr);  // entered on the session

    // Nothing is held longer than the objects themselves live.
    again.reset();
    // Both pointers have to go before the check: again owns the parent directly, and child owns it
    // through its own reference.
    child.reset();
    EXPECT_TRUE(released.expired());
    EXPECT_EQ(Records(*session).size(), 3u);
  }
}

// Cancelling reaches down through the child to the grandchild and across to the tracer. They all
// count as left or stopped afterwards, but none of them writes a record.
TEST_F(SessionTest, CancellingDropsTheWholeOpenSubtree) {
  auto session = NewSession();
  auto top = session->EnterActionAt("top", At(0));
  top->ReportEventAt("kept", At(1));
  auto child = top->EnterActionAt("child", At(2));
  auto grandchild = child->EnterActionAt("grandchild", At(3));
  auto tracer = top->TraceWebRequestAt("u", At(4));

  EXPECT_EQ(top->CancelActionAt(At(5)), nullptr);

  std::vector<std::string> types;
  for (const auto& r : Records(*session))
    types.push_back(r.Get("et"));
  // Only the session start (18) and the event (10) remain. The event was written before the cancel
  // and is not withdrawn with its action.
  EXPECT_EQ(types, (std::vector<std::string>{"18", "10"}));
  EXPECT_TRUE(std::dynamic_pointer_cast<core::WebRequestTracer>(tracer)->isStopped());
  EXPECT_TRUE(std::dynamic_pointer_cast<core::Action>(grandchild)->isActionLeft());
  EXPECT_EQ(session->getChildCount(), 0);
  tracer->StopAt(200, At(6));  // already ended: nothing more
  EXPECT_EQ(Records(*session).size(), 2u);
}

TEST_F(SessionTest, DurationGrowsUntilTheActionIsLeft) {
  auto session = NewSession();
  auto action = session->EnterActionAt("a", clock.Now());
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(action->GetDuration(), std::chrono::seconds(2));
  action->LeaveAction();
  clock.Advance(std::chrono::seconds(5));
  // The duration was fixed at 2 seconds by the leave; the 5 seconds that pass afterwards don't
  // count.
  EXPECT_EQ(action->GetDuration(), std::chrono::seconds(2));
}

TEST_F(SessionTest, StoppedTracerIsFrozen) {
  auto session = NewSession();
  auto tracer = session->TraceWebRequestAt("u", At(0));
  tracer->SetBytesSent(5);
  tracer->StopAt(404, At(10));
  tracer->SetBytesSent(99)->SetBytesReceived(99)->StartAt(At(5));
  tracer->StopAt(500, At(20));
  const auto records = Records(*session);
  ASSERT_EQ(records.size(), 2u);
  // Everything dates from before the first stop: t0=0 despite the later StartAt(5), bs=5 instead
  // of 99, no br, and rc=404 with t1=10 instead of the second stop's 500 at 20.
  EXPECT_EQ(records[1].text, "et=30&it=1&na=u&pa=0&s0=2&t0=0&s1=3&t1=10&bs=5&rc=404");
}

TEST_F(SessionTest, EmptyNamesAtTheAction) {
  auto session = NewSession();
  auto action = session->EnterActionAt("a", At(0));
  action->ReportEventAt("", At(1));
  EXPECT_TRUE(log->Contains("eventName must not be empty"));
  action->ReportValueAt("", 1, At(2));
  const auto records = Records(*session);
  ASSERT_EQ(records.size(), 2u);
  // The refused event used up no sequence number: the session start has 1, the action 2, and the
  // value gets 3.
  EXPECT_EQ(records[1].text, "et=12&it=1&na=&pa=1&s0=3&t0=2&vl=1");
}

TEST_F(SessionTest, EndingClosesOpenActionsThenWritesTheEndOnce) {
  auto session = NewChildSession();
  EXPECT_EQ(session->getRemainingRequests(), core::MAX_NEW_SESSION_REQUESTS);
  auto action = session->EnterActionAt("open", At(0));
  // The clock stands at 50 while the session is ended at 40, so the records show which of the two
  // times each field uses.
  clock.Set(At(50));
  session->EndAt(At(40));
  session->EndAt(At(60));
  session->End();

  const auto records = Records(*session);
  ASSERT_EQ(records.size(), 3u);
  // The end record carries the clock's 50, while the open action is closed at the given 40 and so
  // lasts 40. Its s1=3 comes before the end's s0=4, which proves that children are closed first.
  EXPECT_EQ(records[1].text, "et=19&it=1&pa=0&s0=4&t0=50");
  EXPECT_EQ(records[2].Get("t1"), "40");
  EXPECT_EQ(records[2].Int("s1"), 3);
  EXPECT_TRUE(session->State().IsFinished());
  EXPECT_EQ(session->getChildCount(), 0);
  EXPECT_EQ(parent->getChildCount(), 0);
  // Ending three times reports to the parent once, though each of the three calls is logged.
  EXPECT_EQ(parent->closedReports, 1);
  EXPECT_EQ(log->Count("Session.end()"), 3u);

  // A finished session records nothing more.
  EXPECT_TRUE(IsA<core::NullAction>(session->EnterAction("late")));
  EXPECT_TRUE(IsA<core::NullWebRequestTracer>(session->TraceWebRequest("late")));
  session->IdentifyUser("late");
  session->ReportCrash("late", "", "");
  EXPECT_EQ(Records(*session).size(), 3u);
}

TEST_F(SessionTest, TryEndWaitsForTheLastChildAndWritesNoEndRecord) {
  auto session = NewChildSession();
  auto action = session->EnterActionAt("open", At(0));
  // With a child still open the call changes nothing but the mark that ending was tried. That mark
  // lets the leave of the last child below finish the session.
  EXPECT_FALSE(session->tryEnd());
  EXPECT_FALSE(session->State().IsFinishingOrFinished());
  EXPECT_TRUE(session->State().WasTriedForEnding());

  action->LeaveActionAt(At(10));

  EXPECT_TRUE(session->State().IsFinished());
  EXPECT_EQ(parent->getChildCount(), 0);
  std::vector<std::string> types;
  for (const auto& r : Records(*session))
    types.push_back(r.Get("et"));
  // There is no 19 here, the end record that EndAt() and End() write.
  EXPECT_EQ(types, (std::vector<std::string>{"18", "1"}));

  EXPECT_TRUE(session->State().IsConfiguredAndFinished());
  EXPECT_TRUE(session->tryEnd());
}

TEST_F(SessionTest, TryEndWithoutChildrenEndsAtOnce) {
  auto session = NewChildSession();
  EXPECT_TRUE(session->tryEnd());
  EXPECT_TRUE(session->State().IsFinished());
  EXPECT_EQ(Records(*session).size(), 1u);
  EXPECT_EQ(parent->closedReports, 1);
}

// Builds the beacon by hand without a server configuration, to walk the session from unconfigured
// to configured. Sending needs both a configuration and enabled capture, so each is switched
// separately.
TEST_F(SessionTest, StateAnswersTheSendersQuestions) {
  auto unconfigured = std::make_shared<BeaconConfiguration>(
      orvaneConfiguration, nullptr, httpClientConfiguration, privacyConfiguration);
  auto provider = std::make_shared<providers::SessionIDProvider>(1);
  auto beacon = std::make_shared<core::Beacon>(log, cache, provider, 0, unconfigured, clock.Now(),
                                               1, "", clock, random);
  auto session = core::Session::NewSession(log, nullptr, beacon, clock.Now());
  // Unconfigured sessions capture with the default server configuration.
  EXPECT_FALSE(session->isEmpty());
  EXPECT_FALSE(session->State().IsConfigured());
  EXPECT_FALSE(session->isDataSendingAllowed());
  EXPECT_FALSE(session->State().IsConfiguredAndOpen());

  // A null configuration is ignored and leaves the session unconfigured.
  session->initializeServerConfiguration(nullptr);
  EXPECT_FALSE(session->State().IsConfigured());
  session->updateServerConfiguration(std::make_shared<ServerConfiguration>());
  EXPECT_TRUE(session->State().IsConfiguredAndOpen());
  EXPECT_TRUE(session->isDataSendingAllowed());
  session->disableCapture();
  EXPECT_FALSE(session->isDataSendingAllowed());
  session->enableCapture();
  EXPECT_TRUE(session->isDataSendingAllowed());

  EXPECT_TRUE(session->canSendNewSessionRequest());
  // Each call uses up one request; after MAX_NEW_SESSION_REQUESTS calls none is left.
  for (int i = 0; i < core::MAX_NEW_SESSION_REQUESTS; ++i) {
    session->decreaseNumRemainingSessionRequests();
  }
  EXPECT_FALSE(session->canSendNewSessionRequest());

  session->clearCapturedData();
  EXPECT_TRUE(session->isEmpty());

  session->setSplitByEventsGracePeriodEndTime(At(5));
  EXPECT_EQ(session->getSplitByEventsGracePeriodEndTime(), At(5));
}

TEST_F(SessionTest, ChildListRemovesByIdentityAndSnapshotsStayValid) {
  auto session = NewSession();
  auto a = std::dynamic_pointer_cast<core::Action>(session->EnterActionAt("a", At(0)));
  auto b = std::dynamic_pointer_cast<core::Action>(session->EnterActionAt("b", At(0)));
  // The snapshot is a copy of the list that shares ownership of the children, so later removals
  // neither shorten it nor destroy what it points to.
  const auto snapshot = session->getCopyOfChildObjects();

  // An equal-looking object that is not in the list.
  auto stranger = core::Action::NewAction(log, nullptr, nullptr, "a", session->beacon(), At(0));
  EXPECT_FALSE(session->removeChildFromList(stranger));
  EXPECT_EQ(session->getChildCount(), 2);

  session->storeChildInList(a);  // stored twice: one removal drops both
  EXPECT_TRUE(session->removeChildFromList(a));
  EXPECT_FALSE(session->removeChildFromList(a));
  EXPECT_EQ(session->getCopyOfChildObjects(),
            (std::vector<std::shared_ptr<core::OrvaneObject>>{b}));

  ASSERT_EQ(snapshot.size(), 2u);
  EXPECT_EQ(snapshot[0], std::static_pointer_cast<core::OrvaneObject>(a));
  // Closing b takes it out of the session's list during the loop, which is harmless because the
  // loop walks the copy. The other entry, a, is no longer in that list and can still be closed.
  for (const auto& child : snapshot)
    child->close();
  EXPECT_EQ(session->getChildCount(), 0);
}

TEST_F(SessionTest, NullObjectsSucceedAndReturnTheirDocumentedValues) {
  auto session = core::NullSession::Instance();
  EXPECT_EQ(session->String(), "NullSession");
  session->End();
  session->EndAt(At(0));
  session->IdentifyUser("u");
  session->ReportCrash("a", "b", "c");
  EXPECT_EQ(session->getActionID(), 0);
  EXPECT_EQ(session->getChildCount(), 0);
  EXPECT_TRUE(session->getCopyOfChildObjects().empty());
  EXPECT_FALSE(session->removeChildFromList(nullptr));

  auto action = session->EnterAction("a");
  ASSERT_TRUE(IsA<core::NullAction>(action));
  // Leave and cancel return a null action too, where a real action entered on the session returns
  // nullptr. A chain of calls on a null action therefore never meets a null pointer.
  const std::vector<std::shared_ptr<orvane::Action>> results = {
      action->EnterAction("x"),
      action->EnterActionAt("x", At(0)),
      action->LeaveAction(),
      action->LeaveActionAt(At(0)),
      action->CancelAction(),
      action->CancelActionAt(At(0)),
      action->ReportEvent("e"),
      action->ReportEventAt("e", At(0)),
      action->ReportValue("v", 1),
      action->ReportValueAt("v", 1, At(0)),
      action->ReportError("e", "", "", ""),
      action->ReportErrorAt("e", "", "", "", At(0)),
  };
  for (const auto& r : results)
    EXPECT_TRUE(IsA<core::NullAction>(r));
  EXPECT_EQ(action->GetDuration(), std::chrono::nanoseconds(0));

  auto tracer = action->TraceWebRequest("u");
  ASSERT_TRUE(IsA<core::NullWebRequestTracer>(tracer));
  EXPECT_EQ(tracer->GetTag(), "");
  // Compares pointers: the setters and starts hand back the very same tracer.
  EXPECT_EQ(tracer->SetBytesSent(1), tracer);
  EXPECT_EQ(tracer->SetBytesReceived(1), tracer);
  EXPECT_EQ(tracer->Start(), tracer);
  EXPECT_EQ(tracer->StartAt(At(0)), tracer);
  tracer->Stop(200);
  EXPECT_TRUE(IsA<core::NullWebRequestTracer>(session->TraceWebRequestAt("u", At(0))));
  EXPECT_TRUE(IsA<core::NullWebRequestTracer>(action->TraceWebRequestAt("u", At(0))));
}

TEST_F(SessionTest, ObjectsLogTheirCallsAtDebugLevel) {
  auto session = NewSession();
  auto action = session->EnterActionAt("a", At(0));
  action->ReportValueAt("v", 2.5, At(1));
  auto entry = log->Find("ReportValue()");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Field("actionName"), "a");
  EXPECT_EQ(entry->Field("valueName"), "v");
  EXPECT_EQ(entry->Field("value"), "2.5");
  EXPECT_TRUE(entry->Field("timestamp").has_value());
  auto enter = log->Find("Action.EnterAction()");
  action->EnterActionAt("c", At(2));
  enter = log->Find("Action.EnterAction()");
  ASSERT_TRUE(enter);
  EXPECT_EQ(enter->Field("child"), "c");
  session->TraceWebRequestAt("u", At(3))->StopAt(200, At(4));
  auto stop = log->Find("WebRequestTracer.Stop()");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->Field("responseCode"), "200");
  EXPECT_EQ(log->Find("Session.TraceWebRequest()")->Field("session"), "Session(1235)");
}

// Several threads record on one session while another ends it: every action is either recorded
// before the end or handed out as a null object, and nothing stays open.
TEST_F(SessionTest, RecordingWhileAnotherThreadEnds) {
  for (int round = 0; round < 20; ++round) {
    auto session = NewChildSession();
    // Holds the threads back until all have been created, so that recording and ending really
    // overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run; the
      // rest is shared by reference and outlives them through the joins below.
      threads.emplace_back([&, t] {
        while (!go.load())
          std::this_thread::yield();
        for (int i = 0; i < 25; ++i) {
          auto action = session->EnterAction("a" + std::to_string(t));
          action->ReportValue("v", i)->ReportEvent("e");
          auto child = action->EnterAction("c");
          auto tracer = child->TraceWebRequest("u");
          tracer->SetBytesSent(i);
          // The two conditions mix the ways a subtree can close: at i=0 the tracer is stopped and
          // the child cancelled, at 2 only stopped, at 3 only cancelled, and at 1 both are left
          // open for the action's leave.
          if (i % 2 == 0) tracer->Stop(200);
          if (i % 3 == 0) child->CancelAction();
          action->LeaveAction();
          session->IdentifyUser("u");
        }
      });
    }
    threads.emplace_back([&] {
      while (!go.load())
        std::this_thread::yield();
      std::this_thread::yield();
      session->End();
    });
    go = true;
    for (auto& t : threads)
      t.join();

    EXPECT_TRUE(session->State().IsFinished());
    EXPECT_EQ(session->getChildCount(), 0);
    // The same parent serves all 20 rounds, so a session that failed to remove itself would show
    // up here.
    EXPECT_EQ(parent->getChildCount(), 0);
    int ends = 0;
    // Adds one for each end record; the comparison counts as 0 or 1.
    for (const auto& r : Records(*session))
      ends += r.Get("et") == "19";
    EXPECT_EQ(ends, 1);
  }
}

}  // namespace
}  // namespace orvane::testing
