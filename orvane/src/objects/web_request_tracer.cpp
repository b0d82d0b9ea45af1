/*
 * Times one web request and turns it into a single record for the beacon. The setters change
 * fields under mutex_ until stopped_ is set. Stop, StopAt, close, closeAt and discardAt all end in
 * doStop, where the first call wins: it freezes the fields, passes the record on unless it is
 * discarded, and reports to the parent.
 */
#include "objects/web_request_tracer.h"

#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace orvane::core {

std::shared_ptr<WebRequestTracer> WebRequestTracer::NewWebRequestTracer(
    std::shared_ptr<logging::Logger> log, const std::shared_ptr<OrvaneComposite>& parent,
    std::string url, std::shared_ptr<Beacon> beacon, logging::Time timestamp) {
  return std::make_shared<WebRequestTracer>(std::move(log), parent, std::move(url),
                                            std::move(beacon), timestamp);
}

WebRequestTracer::WebRequestTracer(std::shared_ptr<logging::Logger> log,
                                   const std::shared_ptr<OrvaneComposite>& parent, std::string url,
                                   std::shared_ptr<Beacon> beacon, logging::Time timestamp)
    : log_(std::move(log)),
      parent_(parent),
      beacon_(std::move(beacon)),
      parentActionID_(parent ? parent->getActionID() : DEFAULT_ACTION_ID),
      url_(std::move(url)),
      startTime_(timestamp),
      startSequenceNo_(beacon_->CreateSequenceNumber()) {
  // Made in the body because tag_ is declared before beacon_, parentActionID_ and
  // startSequenceNo_: an initializer for it would run before those were set.
  tag_ = beacon_->CreateTag(parentActionID_, startSequenceNo_);
}

std::string WebRequestTracer::GetTag() {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("WebRequestTracer.GetTag()", {{"tag", tag_}});
  }
  // Read without mutex_, since tag_ is written only in the constructor.
  return tag_;
}

std::shared_ptr<orvane::WebRequestTracer> WebRequestTracer::SetBytesReceived(
    int64_t bytesReceived) {
  {
    std::unique_lock lock(mutex_);
    // Until the stop the last value set wins; afterwards the call changes nothing but still
    // returns the tracer for chaining.
    if (!stopped_) bytesReceived_ = bytesReceived;
  }
  return shared_from_this();
}

std::shared_ptr<orvane::WebRequestTracer> WebRequestTracer::SetBytesSent(int64_t bytesSent) {
  {
    std::unique_lock lock(mutex_);
    if (!stopped_) bytesSent_ = bytesSent;
  }
  return shared_from_this();
}

std::shared_ptr<orvane::WebRequestTracer> WebRequestTracer::Start() {
  return StartAt(beacon_->clock().Now());
}

std::shared_ptr<orvane::WebRequestTracer> WebRequestTracer::StartAt(logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("WebRequestTracer.Start()", {{"timestamp", timestamp}});
  }
  {
    std::unique_lock lock(mutex_);
    // Moves only the start time; the start sequence number and the tag stay those drawn at
    // construction.
    if (!stopped_) startTime_ = timestamp;
  }
  return shared_from_this();
}

void WebRequestTracer::Stop(int responseCode) {
  StopAt(responseCode, beacon_->clock().Now());
}

void WebRequestTracer::StopAt(int responseCode, logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("WebRequestTracer.Stop()",
                {{"responseCode", responseCode}, {"timestamp", timestamp}});
  }
  doStop(responseCode, false, timestamp);
}

void WebRequestTracer::close() {
  // currentResponseCode releases its shared lock before doStop takes the exclusive one; holding
  // both would deadlock. If another stop gets in between, doStop returns early and the code read
  // here is dropped.
  StopAt(currentResponseCode(), beacon_->clock().Now());
}

void WebRequestTracer::closeAt(logging::Time timestamp) {
  StopAt(currentResponseCode(), timestamp);
}

void WebRequestTracer::discardAt(logging::Time timestamp) {
  // Skips the record, but the parent is still told, so it can let go of this child.
  doStop(currentResponseCode(), true, timestamp);
}

std::string WebRequestTracer::String() const {
  return fmt::format("WebRequestTracer(sn={}, id={}, url={})", beacon_->GetSessionNumber(),
                     parentActionID_, url_);
}

bool WebRequestTracer::isStopped() const {
  std::shared_lock lock(mutex_);
  return stopped_;
}

int WebRequestTracer::currentResponseCode() const {
  std::shared_lock lock(mutex_);
  return responseCode_;
}

void WebRequestTracer::doStop(int responseCode, bool discardData, logging::Time timestamp) {
  WebRequestRecord record;
  std::shared_ptr<OrvaneComposite> parent;
  {
    std::unique_lock lock(mutex_);
    // Stop(200) followed by the parent's close() thus leaves one record, with code 200.
    if (stopped_) return;
    responseCode_ = responseCode;
    // Drawn after the check, so a repeated stop uses up no sequence number.
    endSequenceNo_ = beacon_->CreateSequenceNumber();
    endTime_ = timestamp;
    stopped_ = true;
    record = WebRequestRecord{url_,     startSequenceNo_, endSequenceNo_, startTime_,
                              endTime_, bytesSent_,       bytesReceived_, responseCode_};
    // Null when the parent is already gone or none was given; the record is still added then.
    parent = parent_.lock();
    parent_.reset();
  }
  // The tracer is frozen now, so the copy is what it was stopped with; no lock is held while
  // calling the beacon or the parent.
  if (!discardData) beacon_->addWebRequest(parentActionID_, record);
  // Comes after addWebRequest, so the record is with the beacon before the parent hears of the
  // closing.
  if (parent) parent->onChildClosed(shared_from_this());
}

}  // namespace orvane::core
