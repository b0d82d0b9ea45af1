#include "sending/state_flush.h"

#include "sending/beacon_sending_context.h"
#include "sending/retry_policy.h"
#include "sending/state_terminal.h"

namespace orvane::core {

std::shared_ptr<StateFlush> StateFlush::Instance() {
  static const auto instance = std::make_shared<StateFlush>();
  return instance;
}

std::shared_ptr<BeaconState> StateFlush::getShutdownState() {
  return StateTerminal::Instance();
}

void StateFlush::execute(BeaconSendingContext& context) {
  for (const auto& session : context.getAllNotConfiguredSessions())
    session->enableCapture();
  for (const auto& session : context.getAllOpenAndConfiguredSessions())
    session->End();

  // A session whose chunk gets no answer or a 429, or a second 5xx in a row, ends the sending:
  // the endpoint will not take the rest either, and stopping must not wait for it. A single 5xx
  // may be that chunk's alone, and costs little time: the next session is tried. What is not
  // sent is counted.
  bool givenUp = context.AreDeliveriesCancelled();
  bool lastWasServerError = false;
  for (const auto& session : context.inRoundOrder(context.getAllFinishedAndConfiguredSessions())) {
    DropReason reason = DropReason::FlushIncomplete;
    if (!session->isDataSendingAllowed()) {
      reason = DropReason::CaptureOff;
    } else if (!givenUp) {
      const BeaconSendResult sent = session->beacon()->send(context);
      const int code = sent.Last().ResponseCode;
      const bool serverError = code >= 500 && code <= 599;
      givenUp = (sent.Retried() && !serverError) || (serverError && lastWasServerError);
      lastWasServerError = serverError;
      if (OutcomeOf(code) == Outcome::Verdict) reason = DropReason::ServerVerdict;
    }
    context.dropSessionData(*session, reason);
    session->close();
    context.RemoveSession(session);
  }
  // Sessions the server never configured have had no chance to send.
  for (const auto& session : context.getAllNotConfiguredSessions())
    context.dropSessionData(*session, DropReason::FlushIncomplete);
  context.setNextState(StateTerminal::Instance());
}

}  // namespace orvane::core
