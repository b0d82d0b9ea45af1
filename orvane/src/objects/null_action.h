/*
 * Provides an action that does nothing, which real actions hand out once they are finished and
 * null sessions hand out in place of a new action. Calls that return an action give back this same
 * object, and trace calls give the null tracer, so a whole chain of calls runs without effect. It
 * has no fields of its own, so one instance can serve many callers and threads.
 */
#pragma once

#include <memory>

#include "orvane/action.h"

namespace orvane::core {

// Stands in for an action that could not be made; records nothing and never returns an empty
// pointer, so callers can chain.
class NullAction final : public orvane::Action, public std::enable_shared_from_this<NullAction> {
 public:
  static std::shared_ptr<NullAction> Instance();

  std::shared_ptr<orvane::Action> CancelAction() override { return self(); }
  std::shared_ptr<orvane::Action> CancelActionAt(logging::Time) override { return self(); }
  // The child is the object itself, so entering to any depth allocates nothing, and leaving
  // returns the same object instead of a parent.
  std::shared_ptr<orvane::Action> EnterAction(const std::string&) override { return self(); }
  std::shared_ptr<orvane::Action> EnterActionAt(const std::string&, logging::Time) override {
    return self();
  }
  // Zero, since no start time is kept.
  std::chrono::nanoseconds GetDuration() override { return std::chrono::nanoseconds(0); }
  std::shared_ptr<orvane::Action> LeaveAction() override { return self(); }
  std::shared_ptr<orvane::Action> LeaveActionAt(logging::Time) override { return self(); }
  std::shared_ptr<orvane::Action> ReportError(const std::string&, const std::string&,
                                              const std::string&, const std::string&) override {
    return self();
  }
  std::shared_ptr<orvane::Action> ReportErrorAt(const std::string&, const std::string&,
                                                const std::string&, const std::string&,
                                                logging::Time) override {
    return self();
  }
  std::shared_ptr<orvane::Action> ReportEvent(const std::string&) override { return self(); }
  std::shared_ptr<orvane::Action> ReportEventAt(const std::string&, logging::Time) override {
    return self();
  }
  std::shared_ptr<orvane::Action> ReportValue(const std::string&, const Value&) override {
    return self();
  }
  std::shared_ptr<orvane::Action> ReportValueAt(const std::string&, const Value&,
                                                logging::Time) override {
    return self();
  }
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string&) override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string&,
                                                              logging::Time) override;

 private:
  // Needs an owning shared_ptr, which Instance() provides; on an object created without one,
  // shared_from_this() throws std::bad_weak_ptr.
  std::shared_ptr<orvane::Action> self() { return shared_from_this(); }
};

}  // namespace orvane::core
