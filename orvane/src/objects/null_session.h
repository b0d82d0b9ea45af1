/*
 * Provides a session whose calls have no effect: ending, identifying and crash reporting have
 * empty bodies, while entering an action or tracing a request yields the matching null object and
 * never an empty pointer. It keeps no state, so a single instance can be shared and ending it
 * changes nothing.
 */
#pragma once

#include <memory>

#include "objects/orvane_composite.h"
#include "orvane/session.h"

namespace orvane::core {

// Handed out by a shut-down SDK object; records nothing. Has the composite operations as
// no-ops but is never used as a parent.
class NullSession final : public orvane::Session, public OrvaneComposite {
 public:
  static std::shared_ptr<NullSession> Instance();

  void End() override {}
  void EndAt(logging::Time) override {}
  std::shared_ptr<orvane::Action> EnterAction(const std::string&) override;
  std::shared_ptr<orvane::Action> EnterActionAt(const std::string&, logging::Time) override;
  void IdentifyUser(const std::string&) override {}
  void IdentifyUserAt(const std::string&, logging::Time) override {}
  void ReportCrash(const std::string&, const std::string&, const std::string&) override {}
  void ReportCrashAt(const std::string&, const std::string&, const std::string&,
                     logging::Time) override {}
  std::string String() override { return "NullSession"; }
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string&) override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string&,
                                                              logging::Time) override;

  // The same id that a real action records as its parent id when it has no parent.
  int32_t getActionID() override { return DEFAULT_ACTION_ID; }
  int getChildCount() override { return 0; }
  std::vector<std::shared_ptr<OrvaneObject>> getCopyOfChildObjects() override { return {}; }
  void onChildClosed(const std::shared_ptr<OrvaneObject>&) override {}
  // False, because nothing is ever stored and so nothing can be removed.
  bool removeChildFromList(const std::shared_ptr<OrvaneObject>&) override { return false; }
  // Drops the reference it is given, so this object never keeps a child alive.
  void storeChildInList(std::shared_ptr<OrvaneObject>) override {}
};

}  // namespace orvane::core
