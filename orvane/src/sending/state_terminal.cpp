/*
 * Ends the machine by requesting shutdown on the context; the state has no fields, so one instance
 * is shared.
 */
#include "sending/state_terminal.h"

#include "sending/beacon_sending_context.h"

namespace orvane::core {

std::shared_ptr<StateTerminal> StateTerminal::Instance() {
  static const auto instance = std::make_shared<StateTerminal>();
  return instance;
}

void StateTerminal::execute(BeaconSendingContext& context, Delivery& /*delivery*/) {
  context.RequestShutdown();
}

}  // namespace orvane::core
