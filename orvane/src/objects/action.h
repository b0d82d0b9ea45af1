#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "logging/logger.h"
#include "logging/time.h"
#include "objects/child_list.h"
#include "objects/orvane_composite.h"
#include "objects/orvane_object.h"
#include "orvane/action.h"
#include "protocol/beacon.h"
#include "utils/shared_mutex.h"

namespace orvane::core {

// A named, timed piece of activity in a session, opened on the session or on a parent action.
// Left: recorded after its open children were closed at the same time. Cancelled: nothing of it
// or of its open children is recorded. Either happens once.
class Action final : public orvane::Action,
                     public OrvaneObject,
                     public CompositeBase,
                     public std::enable_shared_from_this<Action> {
 public:
  // Draws the id and the start sequence number from the beacon. `parentAction` is empty for an
  // action entered on a session. The caller stores the action in its parent's list.
  static std::shared_ptr<Action> NewAction(std::shared_ptr<logging::Logger> log,
                                           const std::shared_ptr<OrvaneComposite>& parent,
                                           const std::shared_ptr<Action>& parentAction,
                                           std::string name, std::shared_ptr<Beacon> beacon,
                                           logging::Time startTime);

  // Use NewAction.
  Action(std::shared_ptr<logging::Logger> log, const std::shared_ptr<OrvaneComposite>& parent,
         const std::shared_ptr<Action>& parentAction, std::string name,
         std::shared_ptr<Beacon> beacon, logging::Time startTime);

  std::shared_ptr<orvane::Action> CancelAction() override;
  std::shared_ptr<orvane::Action> CancelActionAt(logging::Time timestamp) override;
  std::shared_ptr<orvane::Action> EnterAction(const std::string& actionName) override;
  std::shared_ptr<orvane::Action> EnterActionAt(const std::string& actionName,
                                                logging::Time timestamp) override;
  std::chrono::nanoseconds GetDuration() override;
  std::shared_ptr<orvane::Action> LeaveAction() override;
  std::shared_ptr<orvane::Action> LeaveActionAt(logging::Time timestamp) override;
  std::shared_ptr<orvane::Action> ReportError(const std::string& errorName,
                                              const std::string& causeName,
                                              const std::string& causeDescription,
                                              const std::string& causeStack) override;
  std::shared_ptr<orvane::Action> ReportErrorAt(const std::string& errorName,
                                                const std::string& causeName,
                                                const std::string& causeDescription,
                                                const std::string& causeStack,
                                                logging::Time timestamp) override;
  std::shared_ptr<orvane::Action> ReportEvent(const std::string& eventName) override;
  std::shared_ptr<orvane::Action> ReportEventAt(const std::string& eventName,
                                                logging::Time timestamp) override;
  std::shared_ptr<orvane::Action> ReportValue(const std::string& valueName,
                                              const Value& value) override;
  std::shared_ptr<orvane::Action> ReportValueAt(const std::string& valueName, const Value& value,
                                                logging::Time timestamp) override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string& url) override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string& url,
                                                              logging::Time timestamp) override;

  // What a finishing parent does to an open action: leave it (recorded).
  void close() override;
  void closeAt(logging::Time timestamp) override;

  int32_t getActionID() override { return id_; }
  void onChildClosed(const std::shared_ptr<OrvaneObject>& child) override;

  const std::string& name() const { return name_; }
  int32_t parentActionID() const { return parentActionID_; }
  int32_t startSequenceNo() const { return startSequenceNo_; }
  int32_t endSequenceNo() const;
  bool isActionLeft() const;

 private:
  std::shared_ptr<orvane::Action> doLeaveAction(bool discardData, logging::Time timestamp);
  bool isLeftShared() const;

  const std::shared_ptr<logging::Logger> log_;
  std::weak_ptr<OrvaneComposite> parent_;  // guarded by mutex_; cleared once reported to
  // Weak while open, when the parent action's child list holds this action. Once left the list
  // no longer does, and the action holds its parent for the rest of its own life
  // (leftParentAction_), so every later leave or cancel still returns it.
  const std::weak_ptr<Action> parentAction_;
  const int32_t parentActionID_;
  mutable utils::SharedMutex mutex_;
  const int32_t id_;
  const std::string name_;
  const logging::Time startTime_;
  logging::Time endTime_;
  const int32_t startSequenceNo_;
  int32_t endSequenceNo_ = -1;
  bool actionLeft_ = false;
  std::shared_ptr<Action> leftParentAction_;  // set when left
  const std::shared_ptr<Beacon> beacon_;
};

}  // namespace orvane::core
