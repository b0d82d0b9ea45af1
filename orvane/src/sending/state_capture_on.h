#pragma once

#include <chrono>

#include "sending/beacon_state.h"

namespace orvane::core {

// The working state: each round configures new sessions, sends finished sessions at once and
// open sessions once per send interval. The round ends at the first request that gets no
// answer, a 5xx or a 429, without touching capture or data; the next round waits for the
// sender's back-off (SENDING_RETRY_POLICY, with jitter) or the wait the server asked for, and
// begins with the session after the one that ended it. Settings that answers of the round
// brought apply in the round, however it ends.
class StateCaptureOn final : public BeaconState {
 public:
  static std::shared_ptr<StateCaptureOn> Instance();

  void execute(BeaconSendingContext& context, Delivery& delivery) override;
  std::shared_ptr<BeaconState> getShutdownState() override;
  std::string String() const override { return "StateCaptureOn"; }
};

}  // namespace orvane::core
