/*
 * Runs the final delivery and then moves to StateTerminal however the flush went; the state has no
 * fields, so one shared instance serves.
 */
#include "sending/state_flush.h"

#include "sending/beacon_sending_context.h"
#include "sending/delivery.h"
#include "sending/state_terminal.h"

namespace orvane::core {

std::shared_ptr<StateFlush> StateFlush::Instance() {
  static const auto instance = std::make_shared<StateFlush>();
  return instance;
}

std::shared_ptr<BeaconState> StateFlush::getShutdownState() {
  return StateTerminal::Instance();
}

void StateFlush::execute(BeaconSendingContext& context, Delivery& delivery) {
  delivery.Flush(context);
  context.setNextState(StateTerminal::Instance());
}

}  // namespace orvane::core
