#pragma once

#include <chrono>

#include "protocol/status_response.h"
#include "sending/beacon_state.h"

namespace orvane::core {

// Pause at the start of every capture-on round.
inline constexpr std::chrono::nanoseconds DEFAULT_SLEEP_TIME = std::chrono::seconds(1);

// The working state: each round configures new sessions, sends finished sessions at once and
// open sessions once per send interval. A round that gets no answer from the server, or a 5xx,
// ends there without touching configuration, capture or data, and the next round waits longer
// (SENDING_RETRY_POLICY).
class StateCaptureOn final : public BeaconState {
 public:
  static std::shared_ptr<StateCaptureOn> Instance();

  void execute(BeaconSendingContext& context) override;
  std::shared_ptr<BeaconState> getShutdownState() override;
  std::string String() const override { return "StateCaptureOn"; }

 private:
  static StatusResponse sendNewSessionRequests(BeaconSendingContext& context);
  static StatusResponse sendFinishedSessions(BeaconSendingContext& context);
  static StatusResponse sendOpenSessions(BeaconSendingContext& context);
  static void handleStatusResponse(BeaconSendingContext& context, const StatusResponse& response);
  // The round ends here: a 429, no answer or a 5xx. True when it did.
  static bool endsRound(BeaconSendingContext& context, const StatusResponse& response);
};

}  // namespace orvane::core
