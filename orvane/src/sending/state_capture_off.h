#pragma once

#include <chrono>

#include "sending/beacon_state.h"

namespace orvane::core {

inline constexpr int STATUS_REQUEST_RETRIES = 5;
inline constexpr std::chrono::nanoseconds STATUS_CHECK_INTERVAL = std::chrono::hours(2);

// Entered when the server forbids capture or asks for a pause: drops all cached data and checks
// the server's status after `sleepTime`, or every STATUS_CHECK_INTERVAL when that is 0 or less.
// A check that gets no answer, or a 5xx, is repeated after the sender's back-off
// (SENDING_RETRY_POLICY, with jitter) or the wait the 5xx asks for in "retry-after" instead.
class StateCaptureOff final : public BeaconState {
 public:
  explicit StateCaptureOff(std::chrono::nanoseconds sleepTime) : sleepTime_(sleepTime) {}

  void execute(BeaconSendingContext& context, Delivery& delivery) override;
  std::shared_ptr<BeaconState> getShutdownState() override;
  std::string String() const override { return "StateCaptureOff"; }
  std::chrono::nanoseconds sleepTime() const { return sleepTime_; }

 private:
  const std::chrono::nanoseconds sleepTime_;
  bool retrying_ = false;  // the last check got no answer or a 5xx
};

}  // namespace orvane::core
