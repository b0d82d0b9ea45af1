#include "sending/state_flush.h"

#include "sending/beacon_sending_context.h"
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

  bool tooManyRequests = false;
  for (const auto& session : context.getAllFinishedAndConfiguredSessions()) {
    if (!tooManyRequests && session->isDataSendingAllowed()) {
      tooManyRequests = session->beacon()->send(context).ResponseCode == 429;
    }
    session->clearCapturedData();
    session->close();
    context.RemoveSession(session);
  }
  context.setNextState(StateTerminal::Instance());
}

}  // namespace orvane::core
