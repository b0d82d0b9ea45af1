#pragma once

#include <memory>

#include "orvane/web_request_tracer.h"

namespace orvane::core {

// Stands in for a tracer that could not be made; records nothing.
class NullWebRequestTracer final : public orvane::WebRequestTracer,
                                   public std::enable_shared_from_this<NullWebRequestTracer> {
 public:
  // Null objects carry no state, so one instance serves every caller.
  static std::shared_ptr<NullWebRequestTracer> Instance();

  std::string GetTag() override { return {}; }
  std::shared_ptr<orvane::WebRequestTracer> SetBytesReceived(int64_t) override { return self(); }
  std::shared_ptr<orvane::WebRequestTracer> SetBytesSent(int64_t) override { return self(); }
  std::shared_ptr<orvane::WebRequestTracer> Start() override { return self(); }
  std::shared_ptr<orvane::WebRequestTracer> StartAt(logging::Time) override { return self(); }
  void Stop(int) override {}
  void StopAt(int, logging::Time) override {}

 private:
  std::shared_ptr<orvane::WebRequestTracer> self() { return shared_from_this(); }
};

}  // namespace orvane::core
