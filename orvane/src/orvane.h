#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "accounting/sending_counters.h"
#include "caching/beacon_cache.h"
#include "caching/beacon_cache_evictor.h"
#include "configuration/beacon_cache_configuration.h"
#include "configuration/http_client_configuration.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "housekeeping/housekeeper.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "objects/child_list.h"
#include "objects/orvane_object.h"
#include "orvane/delivery_limits.h"
#include "orvane/orvane.h"
#include "providers/random_number_generator.h"
#include "sending/beacon_sender.h"
#include "sending/delivery_options.h"
#include "session/session_watchdog.h"
#include "transport/transport.h"

namespace orvane::core {

// The version of the SDK as its builder defaults and text forms show it.
inline constexpr const char* ORVANE_VERSION = "1.1.7";

// Given for a client address that is not an IP address.
inline constexpr const char* FALLBACK_CLIENT_IP_ADDRESS = "127.0.0.1";

// Everything the SDK object is made from; the builder fills it.
struct OrvaneSettings {
  std::shared_ptr<logging::Logger> log;
  logging::Clock* clock = nullptr;  // the system clock when null
  std::shared_ptr<PrivacyConfiguration> privacyConfiguration;
  std::shared_ptr<OrvaneConfiguration> orvaneConfiguration;
  BeaconCacheConfiguration beaconCacheConfiguration;
  DeliveryOptions deliveryOptions;
  std::shared_ptr<HttpClientConfiguration> httpClientConfiguration;
  // Replaces the process's shared transport for every request when set (tests).
  std::shared_ptr<transport::Transport> transport;
  // The process-wide generator when null.
  std::shared_ptr<providers::RandomNumberGenerator> random;
};

// The SDK object: creates session proxies and owns the cache, its evictor, the beacon sender and
// the session watchdog. Runs two threads from Build until Shutdown, the sender's and the
// housekeeper's (the evictor and the watchdog); Shutdown (or the destructor)
// ends every session, flushes what is cached and waits for the tasks to end, within
// SHUTDOWN_BUDGET (ShutdownWithin: its budget) and SHUTDOWN_OVERRUN, and then counts what is
// still cached as never sent and empties the cache.
class Orvane final : public orvane::Orvane,
                     public OrvaneObject,
                     public CompositeBase,
                     public std::enable_shared_from_this<Orvane> {
 public:
  static std::shared_ptr<Orvane> NewOrvane(OrvaneSettings settings);

  // Use NewOrvane.
  explicit Orvane(OrvaneSettings settings);
  ~Orvane() override;

  Orvane(const Orvane&) = delete;
  Orvane& operator=(const Orvane&) = delete;

  // Starts the evictor, the watchdog and the sender.
  void initialize();

  std::shared_ptr<orvane::Session> CreateSession(const std::string& clientIPAddress) override;
  std::shared_ptr<orvane::Session> CreateSessionAt(const std::string& clientIPAddress,
                                                   logging::Time timestamp) override;
  std::shared_ptr<orvane::Session> CreateSessionAtWithDeviceID(const std::string& clientIPAddress,
                                                               logging::Time timestamp,
                                                               int64_t deviceID) override;
  std::shared_ptr<orvane::Session> CreateSessionWithDeviceID(const std::string& clientIPAddress,
                                                             int64_t deviceID) override;
  void Shutdown() override { ShutdownWithin(SHUTDOWN_BUDGET); }
  void ShutdownWithin(std::chrono::nanoseconds budget) override;
  bool WaitForInitCompletion() override;
  bool WaitForInitCompletionTimeout(std::chrono::nanoseconds timeout) override;
  SendingSummary GetSendingSummary() const override;
  uint64_t LastRecordNumber() const override { return beaconCache_->LastSequence(); }
  uint64_t SecuredRecordNumber() const override { return beaconSender_->SecuredThrough(); }

  // "Orvane(QuillonOrvaneNative, 1.1.7)".
  std::string String() const;
  std::string DetailedString() const;

  void close() override { Shutdown(); }
  void closeAt(logging::Time) override { Shutdown(); }
  int32_t getActionID() override { return DEFAULT_ACTION_ID; }
  void onChildClosed(const std::shared_ptr<OrvaneObject>& child) override {
    removeChildFromList(child);
  }

  const std::shared_ptr<BeaconCache>& beaconCache() const { return beaconCache_; }
  BeaconCacheEvictor& beaconCacheEvictor() const { return *beaconCacheEvictor_; }
  const std::shared_ptr<BeaconSender>& beaconSender() const { return beaconSender_; }
  const std::shared_ptr<SessionWatchdog>& sessionWatchdog() const { return sessionWatchdog_; }
  const std::shared_ptr<OrvaneConfiguration>& orvaneConfiguration() const {
    return orvaneConfiguration_;
  }

 private:
  // Counts every record still cached as never sent, and empties the cache.
  void dropWhatIsLeft();

  const std::shared_ptr<logging::Logger> log_;
  logging::Clock& clock_;
  const std::shared_ptr<providers::RandomNumberGenerator> random_;
  const std::shared_ptr<PrivacyConfiguration> privacyConfiguration_;
  const std::shared_ptr<OrvaneConfiguration> orvaneConfiguration_;
  const std::shared_ptr<SendingCounters> counters_;
  const std::shared_ptr<BeaconCache> beaconCache_;
  // Before the evictor and the watchdog, whose jobs it runs.
  const std::shared_ptr<Housekeeper> housekeeper_;
  const std::unique_ptr<BeaconCacheEvictor> beaconCacheEvictor_;
  const std::shared_ptr<BeaconSender> beaconSender_;
  std::mutex mutex_;
  bool isShutDown_ = false;
  bool shutDownFinished_ = false;  // every record counted, the cache empty
  std::condition_variable shutDownFinishedChanged_;
  const std::shared_ptr<SessionWatchdog> sessionWatchdog_;
};

}  // namespace orvane::core
