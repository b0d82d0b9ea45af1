#pragma once

#include <array>
#include <chrono>

#include "protocol/status_response.h"
#include "sending/beacon_state.h"

namespace orvane::core {

inline constexpr int MAX_INITIAL_STATUS_REQUEST_RETRIES = 5;
inline constexpr std::chrono::nanoseconds INITIAL_RETRY_SLEEP_TIME_MILLISECONDS =
    std::chrono::seconds(1);

// Gets the server's settings with rounds of status requests and releases the SDK's wait for
// initialisation. A request that gets no answer, or a 5xx, is repeated after the sender's
// back-off (up to 1 s doubling up to 2 min, SENDING_RETRY_POLICY), or after the wait a 5xx asks
// for in "retry-after". Rounds refused otherwise (a 4xx verdict, retried within the round) are
// repeated after up to 1 min, 5 min, 15 min, 1 h, then every 2 h, each pause drawn with jitter
// between half and the whole of it; a 429 waits for its "retry-after" and drops nothing. A stop
// during initialisation counts what was recorded as never sent.
class StateInit final : public BeaconState {
 public:
  void execute(BeaconSendingContext& context, Delivery& delivery) override;
  std::shared_ptr<BeaconState> getShutdownState() override;
  std::string String() const override { return "StateInit"; }

  static constexpr std::array<std::chrono::nanoseconds, 5> reInitDelayMilliseconds = {
      std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(15),
      std::chrono::hours(1), std::chrono::hours(2)};

 private:
  StatusResponse executeStatusRequest(BeaconSendingContext& context, Delivery& delivery);
  void advanceReInitDelay();

  size_t reInitDelayIndex_ = 0;
};

}  // namespace orvane::core
