#pragma once

#include <memory>
#include <string>

namespace orvane::core {

class BeaconSendingContext;
class Delivery;

// One state of the beacon sender's state machine. The sender task runs `execute` of the current
// state again and again; a state asks for a transition through the context's next state. A state
// decides when to send; the delivery sends.
class BeaconState {
 public:
  virtual ~BeaconState() = default;

  // One round of the state's work.
  virtual void execute(BeaconSendingContext& context, Delivery& delivery) = 0;
  // Where this state goes when the SDK shuts down.
  virtual std::shared_ptr<BeaconState> getShutdownState() = 0;
  // Only the terminal state answers true; the sender task ends on it.
  virtual bool terminal() const { return false; }
  virtual std::string String() const = 0;
};

}  // namespace orvane::core
