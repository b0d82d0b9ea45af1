#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "logging/time.h"
#include "orvane/sending_summary.h"
#include "orvane/session.h"

namespace orvane {

// The SDK object: creates sessions and owns the cache, the sender and the watchdog behind
// them. Made by an OrvaneBuilder (see orvane_builder.h).
class Orvane {
 public:
  virtual ~Orvane() = default;

  // After Shutdown, these hand out a null session that records nothing.
  virtual std::shared_ptr<Session> CreateSession(const std::string& clientIPAddress) = 0;
  virtual std::shared_ptr<Session> CreateSessionAt(const std::string& clientIPAddress,
                                                   logging::Time timestamp) = 0;
  // Also makes deviceID the device id of every session created from now on.
  virtual std::shared_ptr<Session> CreateSessionAtWithDeviceID(const std::string& clientIPAddress,
                                                               logging::Time timestamp,
                                                               int64_t deviceID) = 0;
  virtual std::shared_ptr<Session> CreateSessionWithDeviceID(const std::string& clientIPAddress,
                                                             int64_t deviceID) = 0;
  // Ends every session, sends what is cached once more and stops the background tasks. Returns
  // within SHUTDOWN_BUDGET + SHUTDOWN_OVERRUN (delivery_limits.h) whatever the endpoint does: a
  // request that gets no answer is cancelled and what could not be sent is counted as dropped. Safe
  // to call more than once.
  virtual void Shutdown() = 0;
  // As Shutdown, within `budget` (and SHUTDOWN_OVERRUN at most for a cancelled request to end)
  // instead of SHUTDOWN_BUDGET. When it returns, the cache is empty and every record it was given
  // is counted as delivered or dropped (GetSendingSummary), whatever state the SDK was in. A call
  // while another is under way returns when that one does; with a budget of zero it first cuts that
  // one's flush short (what is in flight is cancelled, what is left counted as dropped).
  virtual void ShutdownWithin(std::chrono::nanoseconds budget) = 0;
  // Blocks until the first exchange with the server is over; returns whether it succeeded.
  virtual bool WaitForInitCompletion() = 0;
  // As above, waiting at most `timeout`.
  virtual bool WaitForInitCompletionTimeout(std::chrono::nanoseconds timeout) = 0;
  // What this object has recorded, delivered and dropped so far, and its requests by outcome.
  // Cheap (a few atomic reads) and safe from any thread, also after Shutdown. Doubles of this
  // interface need not override it: they report nothing.
  virtual SendingSummary GetSendingSummary() const { return {}; }
  // Records are numbered 1, 2, 3, ... as the SDK takes them. The number of the last one taken,
  // and the number up to which every record has left memory: delivered, dropped, or written to
  // the spool (see OrvaneBuilder::WithSpool). A caller that keeps its own account of what it
  // recorded can write it once the second reaches the first as it stood then. Doubles need not
  // override them.
  virtual uint64_t LastRecordNumber() const { return 0; }
  virtual uint64_t SecuredRecordNumber() const { return 0; }
};

}  // namespace orvane
