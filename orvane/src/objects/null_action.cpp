/*
 * Supplies the one shared null action and answers its trace calls with the shared null tracer.
 */
#include "objects/null_action.h"

#include "objects/null_web_request_tracer.h"

namespace orvane::core {

std::shared_ptr<NullAction> NullAction::Instance() {
  // Created on the first call; C++ guarantees that concurrent first calls still create it once.
  static const auto instance = std::make_shared<NullAction>();
  return instance;
}

std::shared_ptr<orvane::WebRequestTracer> NullAction::TraceWebRequest(const std::string&) {
  return NullWebRequestTracer::Instance();
}

std::shared_ptr<orvane::WebRequestTracer> NullAction::TraceWebRequestAt(const std::string&,
                                                                        logging::Time) {
  return NullWebRequestTracer::Instance();
}

}  // namespace orvane::core
