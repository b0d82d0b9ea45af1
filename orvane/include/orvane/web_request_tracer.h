#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/time.h"

namespace orvane {

// Times one request to a URL and carries the tag that correlates it with the server side.
// Recorded when stopped, or when the session or action it was opened on finishes.
class WebRequestTracer {
 public:
  virtual ~WebRequestTracer() = default;

  // The correlation tag to send with the request; empty when data collection is off.
  virtual std::string GetTag() = 0;
  virtual std::shared_ptr<WebRequestTracer> SetBytesReceived(int64_t bytesReceived) = 0;
  virtual std::shared_ptr<WebRequestTracer> SetBytesSent(int64_t bytesSent) = 0;
  virtual std::shared_ptr<WebRequestTracer> Start() = 0;
  virtual std::shared_ptr<WebRequestTracer> StartAt(logging::Time timestamp) = 0;
  virtual void Stop(int responseCode) = 0;
  virtual void StopAt(int responseCode, logging::Time timestamp) = 0;
};

}  // namespace orvane
