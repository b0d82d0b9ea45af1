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

  // The first session that gets no answer, a 5xx or a 429 ends the sending: the endpoint will
  // not take the rest either, and stopping must not wait for it. What is not sent is counted.
  bool givenUp = context.AreDeliveriesCancelled();
  for (const auto& session : context.getAllFinishedAndConfiguredSessions()) {
    DropReason reason = DropReason::FlushIncomplete;
    if (!session->isDataSendingAllowed()) {
      reason = DropReason::CaptureOff;
    } else if (!givenUp) {
      const StatusResponse response = session->beacon()->send(context);
      const Outcome outcome = OutcomeOf(response.ResponseCode);
      givenUp = outcome == Outcome::Retry || outcome == Outcome::TooManyRequests;
      if (outcome == Outcome::Verdict) reason = DropReason::ServerVerdict;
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
