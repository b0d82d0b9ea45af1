#pragma once

#include <memory>
#include <string>

#include "logging/time.h"
#include "orvane/action.h"
#include "orvane/web_request_tracer.h"

namespace orvane {

// One monitored visit. Operations on an ended session do nothing and hand out null objects.
class Session {
 public:
  virtual ~Session() = default;

  // Ends the visit: open actions and tracers are recorded first, then the session end.
  virtual void End() = 0;
  virtual void EndAt(logging::Time timestamp) = 0;
  virtual std::shared_ptr<Action> EnterAction(const std::string& actionName) = 0;
  virtual std::shared_ptr<Action> EnterActionAt(const std::string& actionName,
                                                logging::Time timestamp) = 0;
  virtual void IdentifyUser(const std::string& userTag) = 0;
  virtual void IdentifyUserAt(const std::string& userTag, logging::Time timestamp) = 0;
  virtual void ReportCrash(const std::string& errorName, const std::string& reason,
                           const std::string& stacktrace) = 0;
  virtual void ReportCrashAt(const std::string& errorName, const std::string& reason,
                             const std::string& stacktrace, logging::Time timestamp) = 0;
  virtual std::string String() = 0;
  virtual std::shared_ptr<WebRequestTracer> TraceWebRequest(const std::string& url) = 0;
  virtual std::shared_ptr<WebRequestTracer> TraceWebRequestAt(const std::string& url,
                                                              logging::Time timestamp) = 0;
};

}  // namespace orvane
