#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "logging/time.h"
#include "orvane/value.h"
#include "orvane/web_request_tracer.h"

namespace orvane {

// A named, timed piece of user activity inside a session. Recorded when left, dropped when
// cancelled; its open child actions and tracers are closed first, at the same time.
class Action {
 public:
  virtual ~Action() = default;

  // Drops the action and everything still open in it. Returns the parent action, or an empty
  // pointer for an action entered directly on a session.
  virtual std::shared_ptr<Action> CancelAction() = 0;
  virtual std::shared_ptr<Action> CancelActionAt(logging::Time timestamp) = 0;
  // Opens a child action.
  virtual std::shared_ptr<Action> EnterAction(const std::string& actionName) = 0;
  virtual std::shared_ptr<Action> EnterActionAt(const std::string& actionName,
                                                logging::Time timestamp) = 0;
  // End minus start once left, otherwise now minus start.
  virtual std::chrono::nanoseconds GetDuration() = 0;
  // Records the action. Returns the parent action, or an empty pointer for an action entered
  // directly on a session.
  virtual std::shared_ptr<Action> LeaveAction() = 0;
  virtual std::shared_ptr<Action> LeaveActionAt(logging::Time timestamp) = 0;
  virtual std::shared_ptr<Action> ReportError(const std::string& errorName,
                                              const std::string& causeName,
                                              const std::string& causeDescription,
                                              const std::string& causeStack) = 0;
  virtual std::shared_ptr<Action> ReportErrorAt(const std::string& errorName,
                                                const std::string& causeName,
                                                const std::string& causeDescription,
                                                const std::string& causeStack,
                                                logging::Time timestamp) = 0;
  virtual std::shared_ptr<Action> ReportEvent(const std::string& eventName) = 0;
  virtual std::shared_ptr<Action> ReportEventAt(const std::string& eventName,
                                                logging::Time timestamp) = 0;
  virtual std::shared_ptr<Action> ReportValue(const std::string& valueName, const Value& value) = 0;
  virtual std::shared_ptr<Action> ReportValueAt(const std::string& valueName, const Value& value,
                                                logging::Time timestamp) = 0;
  virtual std::shared_ptr<WebRequestTracer> TraceWebRequest(const std::string& url) = 0;
  virtual std::shared_ptr<WebRequestTracer> TraceWebRequestAt(const std::string& url,
                                                              logging::Time timestamp) = 0;
};

}  // namespace orvane
