/*
 * Does one round with capture off: clears the cached data, pauses, asks the server for its status
 * and picks the next state from the answer. Where no next state is set the machine stays here, and
 * retrying_ tells the next round how to choose its pause.
 */
#include "sending/state_capture_off.h"

#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "sending/http_client.h"
#include "sending/retry_policy.h"
#include "sending/state_capture_on.h"
#include "sending/state_flush.h"
#include "sending/state_init.h"

namespace orvane::core {

std::shared_ptr<BeaconState> StateCaptureOff::getShutdownState() {
  return StateFlush::Instance();
}

void StateCaptureOff::execute(BeaconSendingContext& context, Delivery& delivery) {
  context.disableCaptureAndClear();

  const logging::Time now = context.GetClock().Now();
  std::chrono::nanoseconds pause;
  if (retrying_) {
    // The last check got no answer: asked again after the back-off, not after the interval.
    pause = delivery.Pause();
  } else if (sleepTime_ > std::chrono::nanoseconds::zero()) {
    pause = sleepTime_;
  } else {
    // A last check 30 minutes back leaves a pause of 90 minutes; at zero or below there is no
    // sleep.
    pause = STATUS_CHECK_INTERVAL - (now - context.lastStatusCheck);
  }
  if (pause > std::chrono::nanoseconds::zero() && !context.IsShutdownRequested()) {
    context.Sleep(pause);
  }
  // The pause ends early on shutdown; asking the server then would only delay the flush.
  if (context.IsShutdownRequested()) {
    context.setNextState(StateFlush::Instance());
    return;
  }

  const StatusResponse response =
      sendStatusRequest(context, STATUS_REQUEST_RETRIES, INITIAL_RETRY_SLEEP_TIME_MILLISECONDS);
  if (OutcomeOf(response.ResponseCode) == Outcome::Retry) {
    // lastStatusCheck stays untouched on this path, since the next round takes its pause from the
    // delivery.
    delivery.AfterRetryAnswer(response);
    retrying_ = true;
    if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
    return;
  }
  delivery.AfterAnswer(response);
  retrying_ = false;
  context.handleStatusResponse(response);
  // The answer has been applied above, so isCaptureOn() already reflects it here.
  if (response.ResponseCode == 429) {
    context.setNextState(std::make_shared<StateCaptureOff>(delivery.RetryAfter(response)));
  } else if (response.ResponseCode < 400 && context.isCaptureOn()) {
    context.setNextState(StateCaptureOn::Instance());
  }
  context.lastStatusCheck = now;
  // Comes last so that a shutdown overrides the state chosen above.
  if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
}

}  // namespace orvane::core
