#pragma once

#include "sending/beacon_state.h"

namespace orvane::core {

// Shutdown: ends the open sessions and sends every finished one once, giving up at the first
// that gets no answer or a 429, or at a second 5xx in a row. What is left is dropped and
// counted.
class StateFlush final : public BeaconState {
 public:
  static std::shared_ptr<StateFlush> Instance();

  void execute(BeaconSendingContext& context, Delivery& delivery) override;
  std::shared_ptr<BeaconState> getShutdownState() override;
  std::string String() const override { return "StateFlush"; }
};

}  // namespace orvane::core
