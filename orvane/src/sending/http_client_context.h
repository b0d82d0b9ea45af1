#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "accounting/sending_counters.h"
#include "configuration/http_client_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/time.h"
#include "providers/random_number_generator.h"
#include "transport/cancellation.h"
#include "transport/transport.h"

namespace orvane::core {

// What the HTTP client reads from the beacon sending context. The sending context implements
// it; tests implement it with a few fields.
class HttpClientContext {
 public:
  virtual ~HttpClientContext() = default;

  virtual std::shared_ptr<logging::Logger> GetLogger() const = 0;
  // A copy taken under the context's lock: the server id changes when the server names another.
  virtual HttpClientConfiguration GetHttpClientConfiguration() const = 0;
  // The time of the server's configuration; the zero time until the server sent one.
  virtual logging::Time GetConfigurationTimestamp() const = 0;
  // The name of the current sending state, for log entries.
  virtual std::string GetCurrentStateName() const = 0;
  virtual bool IsShutdownRequested() const = 0;

  // The transport that requests go through. By default the process's shared transport for the
  // configured settings, so that connections are reused across the short-lived clients.
  virtual std::shared_ptr<transport::Transport> GetTransport() const {
    return transport::SharedTransport(GetHttpClientConfiguration().Transport);
  }
  // What stops a request in flight when the context shuts down; none by default. A request that
  // only asks for settings (status, new session) is worth nothing once shutdown is requested; a
  // beacon post (`carriesData`) may still deliver its records, so it may be given longer.
  virtual std::shared_ptr<transport::Cancellation> GetCancellation(bool carriesData) const {
    (void)carriesData;
    return nullptr;
  }
  // Where requests are counted by outcome; none by default.
  virtual SendingCounters* GetCounters() const { return nullptr; }
  virtual logging::Clock& GetClock() const { return logging::Clock::System(); }
  // Where the jitter of the pauses between retries is drawn from.
  virtual providers::RandomNumberGenerator& GetRandom() const {
    return *providers::RandomNumberGenerator::Process();
  }
  // The pause between status request retries. A context may end it early on shutdown.
  virtual void Sleep(std::chrono::nanoseconds d) { GetClock().SleepFor(d); }
};

}  // namespace orvane::core
