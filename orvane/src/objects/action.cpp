/*
 * Carries an action from its start to its single leave or cancel. A method with a timed twin reads
 * the beacon's clock and forwards to that twin, which then reports to the beacon, creates a child
 * or finishes through doLeaveAction. Finishing runs down the tree and then up: the open children
 * are closed, this action's record goes to the beacon unless it was cancelled, and the parent
 * drops the action from its list. mutex_ guards the finished state while the child list has a lock
 * of its own, and neither is held while children are closed or the parent is told.
 */
#include "objects/action.h"

#include <mutex>
#include <utility>
#include <vector>

#include "objects/null_action.h"
#include "objects/null_web_request_tracer.h"
#include "objects/web_request_tracer.h"

namespace orvane::core {

// The object has to be owned by a shared_ptr from the start, because the methods below call
// shared_from_this(), which throws std::bad_weak_ptr on an object without such an owner.
std::shared_ptr<Action> Action::NewAction(std::shared_ptr<logging::Logger> log,
                                          const std::shared_ptr<OrvaneComposite>& parent,
                                          const std::shared_ptr<Action>& parentAction,
                                          std::string name, std::shared_ptr<Beacon> beacon,
                                          logging::Time startTime) {
  return std::make_shared<Action>(std::move(log), parent, parentAction, std::move(name),
                                  std::move(beacon), startTime);
}

// Members are initialised in declaration order, and beacon_ is declared last, so the id and the
// start sequence number are drawn from the parameter before it is moved away. Declaring beacon_
// earlier in the header would make those calls use an emptied pointer. Without a parent the parent
// id falls back to DEFAULT_ACTION_ID.
Action::Action(std::shared_ptr<logging::Logger> log, const std::shared_ptr<OrvaneComposite>& parent,
               const std::shared_ptr<Action>& parentAction, std::string name,
               std::shared_ptr<Beacon> beacon, logging::Time startTime)
    : log_(std::move(log)),
      parent_(parent),
      parentAction_(parentAction),
      parentActionID_(parent ? parent->getActionID() : DEFAULT_ACTION_ID),
      id_(beacon->CreateID()),
      name_(std::move(name)),
      startTime_(startTime),
      startSequenceNo_(beacon->CreateSequenceNumber()),
      beacon_(std::move(beacon)) {}

std::shared_ptr<orvane::Action> Action::CancelAction() {
  return CancelActionAt(beacon_->clock().Now());
}

std::shared_ptr<orvane::Action> Action::CancelActionAt(logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("CancelAction()", {{"actionName", name_}});
  }
  return doLeaveAction(true, timestamp);
}

std::shared_ptr<orvane::Action> Action::EnterAction(const std::string& actionName) {
  return EnterActionAt(actionName, beacon_->clock().Now());
}

std::shared_ptr<orvane::Action> Action::EnterActionAt(const std::string& actionName,
                                                      logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Action.EnterAction()",
                {{"actionName", name_}, {"child", actionName}, {"timestamp", timestamp}});
  }
  // The lock is held until the child is in the list, so a leave that starts meanwhile sees the
  // child in its snapshot and closes it; no child is left behind in a finished action.
  std::shared_lock lock(mutex_);
  // A finished action hands out the null object, so callers can go on chaining without a check.
  if (actionLeft_) return NullAction::Instance();
  auto self = shared_from_this();
  // self is passed twice: once as the composite to notify on closing, once as the action that the
  // child's leave returns. The child keeps both as weak pointers while open, so the parent's list
  // and the child do not form an ownership cycle.
  auto child = NewAction(log_, self, self, actionName, beacon_, timestamp);
  // The list takes its own lock, which is why a shared lock on mutex_ is enough here and several
  // threads may add children at once.
  storeChildInList(child);
  return child;
}

std::chrono::nanoseconds Action::GetDuration() {
  std::shared_lock lock(mutex_);
  if (actionLeft_) return endTime_ - startTime_;
  return beacon_->clock().Now() - startTime_;
}

std::shared_ptr<orvane::Action> Action::LeaveAction() {
  return LeaveActionAt(beacon_->clock().Now());
}

std::shared_ptr<orvane::Action> Action::LeaveActionAt(logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Action.LeaveAction()", {{"actionName", name_}, {"timestamp", timestamp}});
  }
  return doLeaveAction(false, timestamp);
}

std::shared_ptr<orvane::Action> Action::ReportError(const std::string& errorName,
                                                    const std::string& causeName,
                                                    const std::string& causeDescription,
                                                    const std::string& causeStack) {
  return ReportErrorAt(errorName, causeName, causeDescription, causeStack, beacon_->clock().Now());
}

std::shared_ptr<orvane::Action> Action::ReportErrorAt(const std::string& errorName,
                                                      const std::string& causeName,
                                                      const std::string& causeDescription,
                                                      const std::string& causeStack,
                                                      logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("ReportError()", {{"actionName", name_},
                                  {"errorName", errorName},
                                  {"causeName", causeName},
                                  {"timestamp", timestamp}});
  }
  // On a finished action the error is dropped without a warning, and the action is still returned.
  if (!isLeftShared()) {
    beacon_->reportError(id_, errorName, causeName, causeDescription, causeStack, timestamp);
  }
  return shared_from_this();
}

std::shared_ptr<orvane::Action> Action::ReportEvent(const std::string& eventName) {
  return ReportEventAt(eventName, beacon_->clock().Now());
}

std::shared_ptr<orvane::Action> Action::ReportEventAt(const std::string& eventName,
                                                      logging::Time timestamp) {
  // An empty name is refused before the state check, so the warning appears for open and finished
  // actions alike.
  if (eventName.empty()) {
    log_->Warn("eventName must not be empty");
    return shared_from_this();
  }
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("ReportEvent()",
                {{"actionName", name_}, {"eventName", eventName}, {"timestamp", timestamp}});
  }
  if (!isLeftShared()) beacon_->reportEvent(id_, eventName, timestamp);
  return shared_from_this();
}

std::shared_ptr<orvane::Action> Action::ReportValue(const std::string& valueName,
                                                    const Value& value) {
  return ReportValueAt(valueName, value, beacon_->clock().Now());
}

std::shared_ptr<orvane::Action> Action::ReportValueAt(const std::string& valueName,
                                                      const Value& value, logging::Time timestamp) {
  // The level check also spares the value.String() conversion when debug logging is off.
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("ReportValue()", {{"actionName", name_},
                                  {"valueName", valueName},
                                  {"value", value.String()},
                                  {"timestamp", timestamp}});
  }
  if (!isLeftShared()) beacon_->reportValue(id_, valueName, value, timestamp);
  return shared_from_this();
}

std::shared_ptr<orvane::WebRequestTracer> Action::TraceWebRequest(const std::string& url) {
  return TraceWebRequestAt(url, beacon_->clock().Now());
}

std::shared_ptr<orvane::WebRequestTracer> Action::TraceWebRequestAt(const std::string& url,
                                                                    logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Action.TraceWebRequest()",
                {{"actionName", name_}, {"url", url}, {"timestamp", timestamp}});
  }
  // Held until the tracer is in the list, as in EnterActionAt.
  std::shared_lock lock(mutex_);
  if (actionLeft_) return NullWebRequestTracer::Instance();
  auto tracer =
      WebRequestTracer::NewWebRequestTracer(log_, shared_from_this(), url, beacon_, timestamp);
  // From here on, finishing this action also ends the tracer if it is still open.
  storeChildInList(tracer);
  return tracer;
}

// Goes through the public leave, so the result is ignored and a second close does nothing beyond
// the debug log.
void Action::close() {
  LeaveActionAt(beacon_->clock().Now());
}

void Action::closeAt(logging::Time timestamp) {
  LeaveActionAt(timestamp);
}

// Called by a child at the end of its own finish. It takes the list's lock but not mutex_, and the
// closing loop walks a copy, so the removal is fine in the middle of that loop.
void Action::onChildClosed(const std::shared_ptr<OrvaneObject>& child) {
  removeChildFromList(child);
}

// Gives -1 while the action is open and also while its children are still being closed, as the
// number is drawn only after them. A cancelled action gets one too.
int32_t Action::endSequenceNo() const {
  std::shared_lock lock(mutex_);
  return endSequenceNo_;
}

bool Action::isActionLeft() const {
  return isLeftShared();
}

// Locks mutex_ itself, so it must not be called with that lock held.
bool Action::isLeftShared() const {
  std::shared_lock lock(mutex_);
  return actionLeft_;
}

// Works in two locked sections with the closing of the children between them. The first sets
// actionLeft_, which stops new children and picks one winner among competing calls; the second
// fixes the end values. If the beacon hands out 1, 2, 3 and so on, a parent starting at 1 with one
// open child action starting at 2 sees the child end at 3 and ends at 4 itself.
std::shared_ptr<orvane::Action> Action::doLeaveAction(bool discardData, logging::Time timestamp) {
  std::shared_ptr<Action> parentAction;
  {
    std::unique_lock lock(mutex_);
    // A later or competing call gets the same parent back at once, possibly before the first call
    // has finished closing the children.
    if (actionLeft_) return leftParentAction_;
    actionLeft_ = true;
    // The parent is alive: it is open and holds this action in its list, or it is leaving and
    // closing this action right now.
    leftParentAction_ = parentAction_.lock();
    // The local copy lets the final return do without taking mutex_ again.
    parentAction = leftParentAction_;
  }

  // No lock while the children close: each one removes itself from our list.
  for (const auto& child : getCopyOfChildObjects()) {
    if (!discardData) {
      child->closeAt(timestamp);
    } else if (auto action = std::dynamic_pointer_cast<Action>(child)) {
      // Leads back into doLeaveAction with discardData set, so grandchildren are dropped in the
      // same way.
      action->CancelActionAt(timestamp);
    } else if (auto tracer = std::dynamic_pointer_cast<WebRequestTracer>(child)) {
      // A cancelled action drops its whole subtree, so an open tracer in it is ended without a
      // record, like the child actions.
      tracer->discardAt(timestamp);
    } else {
      child->closeAt(timestamp);
    }
  }

  ActionRecord record;
  std::shared_ptr<OrvaneComposite> parent;
  {
    std::unique_lock lock(mutex_);
    endTime_ = timestamp;
    // Drawn after the children's, so theirs are all smaller.
    endSequenceNo_ = beacon_->CreateSequenceNumber();
    record = ActionRecord{name_,          id_,        parentActionID_, startSequenceNo_,
                          endSequenceNo_, startTime_, endTime_};
    // The parent has to be fetched before the reset, which forgets it. If it is already gone, the
    // pointer is empty and nobody is notified.
    parent = parent_.lock();
    parent_.reset();
  }
  // Uses the local record, so the beacon is called without mutex_ held. The record is handed over
  // before the parent removes this action from its list.
  if (!discardData) beacon_->AddAction(record);
  if (parent) parent->onChildClosed(shared_from_this());
  return parentAction;
}

}  // namespace orvane::core
