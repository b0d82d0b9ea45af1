#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "logging/logger.h"
#include "logging/time.h"
#include "objects/orvane_composite.h"
#include "objects/orvane_object.h"
#include "orvane/web_request_tracer.h"
#include "protocol/beacon.h"
#include "utils/shared_mutex.h"

namespace orvane::core {

// Times one request. Recorded once, when stopped by the caller or closed by its finishing
// parent (then with its current response code, 0 unless set).
class WebRequestTracer final : public orvane::WebRequestTracer,
                               public OrvaneObject,
                               public std::enable_shared_from_this<WebRequestTracer> {
 public:
  // Draws the start sequence number and makes the tag. The caller stores the tracer in its
  // parent's list.
  static std::shared_ptr<WebRequestTracer> NewWebRequestTracer(
      std::shared_ptr<logging::Logger> log, const std::shared_ptr<OrvaneComposite>& parent,
      std::string url, std::shared_ptr<Beacon> beacon, logging::Time timestamp);

  // Use NewWebRequestTracer.
  WebRequestTracer(std::shared_ptr<logging::Logger> log,
                   const std::shared_ptr<OrvaneComposite>& parent, std::string url,
                   std::shared_ptr<Beacon> beacon, logging::Time timestamp);

  std::string GetTag() override;
  std::shared_ptr<orvane::WebRequestTracer> SetBytesReceived(int64_t bytesReceived) override;
  std::shared_ptr<orvane::WebRequestTracer> SetBytesSent(int64_t bytesSent) override;
  std::shared_ptr<orvane::WebRequestTracer> Start() override;
  std::shared_ptr<orvane::WebRequestTracer> StartAt(logging::Time timestamp) override;
  void Stop(int responseCode) override;
  void StopAt(int responseCode, logging::Time timestamp) override;

  void close() override;
  void closeAt(logging::Time timestamp) override;
  // Ends the tracer without recording it: what a cancelled parent action does.
  void discardAt(logging::Time timestamp);

  // "WebRequestTracer(sn=%d, id=%d, url=%s)".
  std::string String() const;
  bool isStopped() const;
  int32_t startSequenceNo() const { return startSequenceNo_; }

 private:
  void doStop(int responseCode, bool discardData, logging::Time timestamp);
  int currentResponseCode() const;

  const std::shared_ptr<logging::Logger> log_;
  std::weak_ptr<OrvaneComposite> parent_;  // guarded by mutex_; cleared once reported to
  mutable utils::SharedMutex mutex_;
  std::string tag_;
  const std::shared_ptr<Beacon> beacon_;
  const int32_t parentActionID_;
  const std::string url_;
  int64_t bytesReceived_ = -1;
  int64_t bytesSent_ = -1;
  logging::Time startTime_;
  logging::Time endTime_;
  bool stopped_ = false;
  const int32_t startSequenceNo_;
  int32_t endSequenceNo_ = -1;
  int responseCode_ = 0;
};

}  // namespace orvane::core
