#pragma once

#include "sending/beacon_state.h"

namespace orvane::core {

// The end of the machine; the sender task stops on it.
class StateTerminal final : public BeaconState {
 public:
  static std::shared_ptr<StateTerminal> Instance();

  void execute(BeaconSendingContext& context, Delivery& delivery) override;
  std::shared_ptr<BeaconState> getShutdownState() override { return Instance(); }
  bool terminal() const override { return true; }
  std::string String() const override { return "StateTerminal"; }
};

}  // namespace orvane::core
