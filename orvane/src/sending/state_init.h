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
// back-off (1 s doubling up to 2 min, SENDING_RETRY_POLICY). Rounds refused otherwise (a 4xx
// verdict, retried within the round) are repeated after 1 min, 5 min, 15 min, 1 h, then every
// 2 h; a 429 waits for its "retry-after".
class StateInit final : public BeaconState {
 public:
  void execute(BeaconSendingContext& context) override;
  std::shared_ptr<BeaconState> getShutdownState() override;
  std::string String() const override { return "StateInit"; }

  static constexpr std::array<std::chrono::nanoseconds, 5> reInitDelayMilliseconds = {
      std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(15),
      std::chrono::hours(1), std::chrono::hours(2)};

 private:
  StatusResponse executeStatusRequest(BeaconSendingContext& context);

  size_t reInitDelayIndex_ = 0;
};

}  // namespace orvane::core
