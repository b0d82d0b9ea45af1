/*
 * Hands out the one shared do-nothing tracer, made on the first call.
 */
#include "objects/null_web_request_tracer.h"

namespace orvane::core {

std::shared_ptr<NullWebRequestTracer> NullWebRequestTracer::Instance() {
  // make_shared gives it the owner that shared_from_this in self() needs.
  static const auto instance = std::make_shared<NullWebRequestTracer>();
  return instance;
}

}  // namespace orvane::core
