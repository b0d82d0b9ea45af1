#include "sending/state_init.h"

#include <algorithm>

#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "sending/http_client.h"
#include "sending/retry_policy.h"
#include "sending/state_capture_off.h"
#include "sending/state_capture_on.h"
#include "sending/state_flush.h"
#include "sending/state_terminal.h"

namespace orvane::core {

void StateInit::execute(BeaconSendingContext& context, Delivery& delivery) {
  StatusResponse response = executeStatusRequest(context, delivery);
  const bool reached = response.ResponseCode != 0 && response.ResponseCode < 400;
  if (context.IsShutdownRequested() && !reached) {
    // Nothing was sent: the backend was not reached before the stop.
    delivery.Abandon(context);
    context.setInitCompleted(false);
    context.setNextState(StateTerminal::Instance());
    return;
  }
  context.handleStatusResponse(response);
  if (context.isCaptureOn()) {
    context.setNextState(StateCaptureOn::Instance());
  } else {
    context.setNextState(std::make_shared<StateCaptureOff>(std::chrono::nanoseconds::zero()));
  }
  context.setInitCompleted(true);
  // A stop that came while the backend answered still gets the flush: it is reachable.
  if (context.IsShutdownRequested()) context.setNextState(StateFlush::Instance());
}

void StateInit::advanceReInitDelay() {
  reInitDelayIndex_ = std::min(reInitDelayIndex_ + 1, reInitDelayMilliseconds.size() - 1);
}

std::shared_ptr<BeaconState> StateInit::getShutdownState() {
  return StateTerminal::Instance();
}

StatusResponse StateInit::executeStatusRequest(BeaconSendingContext& context, Delivery& delivery) {
  for (;;) {
    const logging::Time now = context.GetClock().Now();
    context.lastOpenSessionSent = now;
    context.lastStatusCheck = now;
    StatusResponse response = sendStatusRequest(context, MAX_INITIAL_STATUS_REQUEST_RETRIES,
                                                INITIAL_RETRY_SLEEP_TIME_MILLISECONDS);
    if (context.IsShutdownRequested() || response.ResponseCode < 400) {
      delivery.AfterAnswer(response);
      return response;
    }

    std::chrono::nanoseconds pause;
    switch (OutcomeOf(response.ResponseCode)) {
      case Outcome::Retry:
        // An endpoint that is down, or restarting, is asked again soon: the first data must not
        // wait hours after the backend is back.
        pause = delivery.AfterRetryAnswer(response);
        break;
      case Outcome::TooManyRequests:
        // A pause; what was recorded meanwhile stays.
        pause = delivery.AfterTooManyRequests(response);
        advanceReInitDelay();
        break;
      default:
        delivery.AfterAnswer(response);
        pause = Jittered(reInitDelayMilliseconds[reInitDelayIndex_], context.GetRandom());
        advanceReInitDelay();
        break;
    }
    context.GetLogger()->Warn("Could not initialize orvane, sleeping", {{"sleepAmount", pause}});
    delivery.Wait(context, pause);
  }
}

}  // namespace orvane::core
