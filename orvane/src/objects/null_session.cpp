/*
 * Supplies the one shared null session and passes its enter and trace calls on to the null action
 * and null tracer, so what it returns is inert as well.
 */
#include "objects/null_session.h"

#include "objects/null_action.h"
#include "objects/null_web_request_tracer.h"

namespace orvane::core {

std::shared_ptr<NullSession> NullSession::Instance() {
  // Initialised once, on the first call, even when several threads arrive together.
  static const auto instance = std::make_shared<NullSession>();
  return instance;
}

std::shared_ptr<orvane::Action> NullSession::EnterAction(const std::string&) {
  return NullAction::Instance();
}

std::shared_ptr<orvane::Action> NullSession::EnterActionAt(const std::string&, logging::Time) {
  return NullAction::Instance();
}

std::shared_ptr<orvane::WebRequestTracer> NullSession::TraceWebRequest(const std::string&) {
  return NullWebRequestTracer::Instance();
}

std::shared_ptr<orvane::WebRequestTracer> NullSession::TraceWebRequestAt(const std::string&,
                                                                         logging::Time) {
  return NullWebRequestTracer::Instance();
}

}  // namespace orvane::core
