/*
 * Hands out actions and web request tracers as children, passes user tags and crashes to the
 * beacon, and takes the session through its end. state_ is the gate: children are made only while
 * it is open, and MarkAsIsFinishing lets a single caller through endWithEvent, where every way of
 * ending arrives. tryEnd either ends the session at once or leaves a mark, on which onChildClosed
 * acts when the last child has gone.
 */
#include "session/session.h"

#include <utility>

#include <fmt/format.h>

#include "objects/action.h"
#include "objects/null_action.h"
#include "objects/null_web_request_tracer.h"
#include "objects/web_request_tracer.h"

namespace orvane::core {

std::shared_ptr<Session> Session::NewSession(std::shared_ptr<logging::Logger> log,
                                             const std::shared_ptr<OrvaneComposite>& parent,
                                             std::shared_ptr<Beacon> beacon,
                                             logging::Time /*timestamp*/) {
  // The session has to be owned by a shared_ptr, because entering an action, tracing a request and
  // ending all call shared_from_this().
  auto session = std::make_shared<Session>(std::move(log), parent, std::move(beacon));
  session->beacon_->startSession();
  return session;
}

// parent_ is held weakly, so a session does not keep its parent alive; endWithEvent copes with a
// parent that has gone.
Session::Session(std::shared_ptr<logging::Logger> log,
                 const std::shared_ptr<OrvaneComposite>& parent, std::shared_ptr<Beacon> beacon)
    : log_(std::move(log)), parent_(parent), beacon_(std::move(beacon)), state_(*this) {}

void Session::End() {
  endWithEvent(true, now());
}

void Session::EndAt(logging::Time timestamp) {
  endWithEvent(true, timestamp);
}

std::shared_ptr<orvane::Action> Session::EnterAction(const std::string& actionName) {
  return EnterActionAt(actionName, now());
}

std::shared_ptr<orvane::Action> Session::EnterActionAt(const std::string& actionName,
                                                       logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Session.EnterActionAt()", {{"actionName", actionName}, {"timestamp", timestamp}});
  }
  std::shared_ptr<orvane::Action> result;
  // The state stays open until the action is in the list, so an end that starts meanwhile
  // closes it rather than leaving it behind in a finished session.
  const bool open = state_.RunIfOpen([&] {
    auto action =
        Action::NewAction(log_, shared_from_this(), nullptr, actionName, beacon_, timestamp);
    storeChildInList(action);
    result = std::move(action);
  });
  // An ended session still answers with an object whose calls can be made, so the application need
  // not check for null.
  if (!open) return NullAction::Instance();
  return result;
}

void Session::IdentifyUser(const std::string& userTag) {
  IdentifyUserAt(userTag, now());
}

void Session::IdentifyUserAt(const std::string& userTag, logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Session.IdentifyUser()",
                {{"session", String()}, {"userTag", userTag}, {"timestamp", timestamp}});
  }
  // True from the moment an end begins, so a tag that arrives while the children are still closing
  // is dropped too.
  if (state_.IsFinishingOrFinished()) return;
  beacon_->identifyUser(userTag, timestamp);
}

void Session::ReportCrash(const std::string& errorName, const std::string& reason,
                          const std::string& stacktrace) {
  ReportCrashAt(errorName, reason, stacktrace, now());
}

void Session::ReportCrashAt(const std::string& errorName, const std::string& reason,
                            const std::string& stacktrace, logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Session.ReportCrash()", {{"session", String()},
                                          {"errorName", errorName},
                                          {"reason", reason},
                                          {"stacktrace", stacktrace},
                                          {"timestamp", timestamp}});
  }
  if (state_.IsFinishingOrFinished()) return;
  beacon_->reportCrash(errorName, reason, stacktrace, timestamp);
}

std::string Session::String() {
  return fmt::format("Session({})", beacon_->GetSessionNumber());
}

std::shared_ptr<orvane::WebRequestTracer> Session::TraceWebRequest(const std::string& url) {
  return TraceWebRequestAt(url, now());
}

std::shared_ptr<orvane::WebRequestTracer> Session::TraceWebRequestAt(const std::string& url,
                                                                     logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Session.TraceWebRequest()",
                {{"session", String()}, {"url", url}, {"timestamp", timestamp}});
  }
  std::shared_ptr<orvane::WebRequestTracer> result;
  // Created and listed under the open state for the same reason as in EnterActionAt: an end must
  // find every tracer that was handed out.
  const bool open = state_.RunIfOpen([&] {
    auto tracer =
        WebRequestTracer::NewWebRequestTracer(log_, shared_from_this(), url, beacon_, timestamp);
    storeChildInList(tracer);
    result = std::move(tracer);
  });
  if (!open) return NullWebRequestTracer::Instance();
  return result;
}

void Session::close() {
  endWithEvent(true, now());
}

void Session::closeAt(logging::Time timestamp) {
  endWithEvent(true, timestamp);
}

// The child leaves the list first, so the count is of those that remain. Children closed by
// endWithEvent come through here as well; the nested call then returns at once, as the finish is
// already marked.
void Session::onChildClosed(const std::shared_ptr<OrvaneObject>& child) {
  removeChildFromList(child);
  if (state_.WasTriedForEnding() && getChildCount() == 0) endWithEvent(false, now());
}

// `sendEvent` is true for an end that was asked for through End or close, and false when tryEnd or
// the last child brings it about; the beacon then gets no EndSession call.
void Session::endWithEvent(bool sendEvent, logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Session.end()",
                {{"session", String()}, {"sendEvent", sendEvent}, {"timestamp", timestamp}});
  }
  // Later and concurrent callers stop here, so the children are closed and the parent told only
  // once.
  if (!state_.MarkAsIsFinishing()) return;

  // No lock while the children close: each one removes itself from our list.
  for (const auto& child : getCopyOfChildObjects())
    child->closeAt(timestamp);

  // After the children, so that whatever they give the beacon on closing precedes the end of the
  // session.
  if (sendEvent) beacon_->EndSession();
  // Has to come before the listener is read below: setFinishedListener stores first and checks the
  // state afterwards, so with this order at least one side makes the call. A listener set in
  // between may be called by both and must bear that.
  state_.MarkAsFinished();

  std::shared_ptr<OrvaneComposite> parent;
  std::function<void()> listener;
  {
    // Only copies are taken under the lock. The parent and the listener are called after it is
    // released, so they may call back into this session without a deadlock.
    std::lock_guard lock(parentMutex_);
    parent = parent_.lock();
    parent_.reset();
    listener = finishedListener_;
  }
  if (parent) parent->onChildClosed(shared_from_this());
  if (listener) listener();
}

void Session::setFinishedListener(std::function<void()> listener) {
  {
    std::lock_guard lock(parentMutex_);
    finishedListener_ = listener;
  }
  // An end that took the listener before it was set has marked the session finished already.
  if (listener && state_.IsFinished()) listener();
}

// Returns true once the session has ended and false while children keep it open; in that case
// onChildClosed finishes the job later.
bool Session::tryEnd() {
  if (state_.IsConfiguredAndFinished()) return true;
  if (getChildCount() > 0) {
    state_.MarkAsWasTriedForEnding();
    // The last child may have closed between the count and the mark, before it could see the
    // mark; then nobody else would end the session.
    if (getChildCount() > 0) return false;
  }
  // onChildClosed may get here at the same moment through the mark; the check in endWithEvent
  // turns the second call into nothing.
  endWithEvent(false, now());
  return true;
}

bool Session::isDataSendingAllowed() {
  // Both have to hold: until the session is configured its data waits, even if the beacon has
  // capturing enabled.
  return state_.IsConfigured() && beacon_->isDataCapturingEnabled();
}

// Shares gracePeriodMutex_ with the setter, so a reader gets a whole timestamp, not a mix of the
// old and the new one.
logging::Time Session::getSplitByEventsGracePeriodEndTime() const {
  std::lock_guard lock(gracePeriodMutex_);
  return splitByEventsGracePeriodEndTime_;
}

void Session::setSplitByEventsGracePeriodEndTime(logging::Time timestamp) {
  std::lock_guard lock(gracePeriodMutex_);
  splitByEventsGracePeriodEndTime_ = timestamp;
}

}  // namespace orvane::core
