#include "sending/state_capture_on.h"

#include <algorithm>

#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "sending/retry_policy.h"
#include "sending/state_capture_off.h"
#include "sending/state_flush.h"

namespace orvane::core {

std::shared_ptr<StateCaptureOn> StateCaptureOn::Instance() {
  static const auto instance = std::make_shared<StateCaptureOn>();
  return instance;
}

std::shared_ptr<BeaconState> StateCaptureOn::getShutdownState() {
  return StateFlush::Instance();
}

void StateCaptureOn::execute(BeaconSendingContext& context, Delivery& delivery) {
  delivery.WaitForRound(context);

  // Finished sessions every round, open ones once per send interval.
  const logging::Time now = context.GetClock().Now();
  const bool openDue = now >= context.lastOpenSessionSent + context.GetSendInterval();
  const Delivery::Round round = delivery.SendRound(context, openDue);
  // Only a round that reached every open session counts as their send. The spread after the
  // backend took data again may have moved their next round further on: that stays.
  if (openDue && round.allServed) {
    context.lastOpenSessionSent = std::max(context.lastOpenSessionSent, now);
  }

  // Settings the server sent apply now, also when a later request of the round got no answer,
  // a 5xx or a 429.
  if (round.settings.ResponseCode != 0) {
    context.handleStatusResponse(round.settings);
    if (!context.isCaptureOn()) {
      context.setNextState(std::make_shared<StateCaptureOff>(std::chrono::nanoseconds::zero()));
    }
  }
  switch (OutcomeOf(round.stop.ResponseCode)) {
    case Outcome::TooManyRequests:
      // A pause, not a verdict: capture, data and sessions stay as they are.
      delivery.AfterTooManyRequests(round.stop);
      break;
    case Outcome::Retry:
      delivery.AfterRetryAnswer(round.stop);
      break;
    default:
      delivery.AfterAnswer(round.stop);
      break;
  }
  if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
}

}  // namespace orvane::core
