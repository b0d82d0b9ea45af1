#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "logging/clock.h"
#include "logging/logger.h"
#include "orvane/crash_reporting_level.h"
#include "orvane/data_collection_level.h"
#include "orvane/delivery_limits.h"
#include "orvane/orvane.h"
#include "orvane/transport_settings.h"

namespace orvane {

// Configures and builds the SDK object. Every With operation stores its argument and returns
// the builder, so calls chain:
//   auto sdk = orvane::NewOrvaneBuilder(url, appID, deviceID)
//                  ->WithApplicationName("Vantrel").WithLogger(logger).Build();
class OrvaneBuilder {
 public:
  virtual ~OrvaneBuilder() = default;

  // Builds a new SDK object and starts its background tasks (beacon sender, cache evictor,
  // session watchdog). Each call builds an independent object. Building never fails: an
  // unreachable endpoint shows in WaitForInitCompletion(Timeout) and in the log. Call Shutdown
  // (or drop the last reference) to end the sessions, flush cached data and stop the tasks.
  virtual std::shared_ptr<Orvane> Build() = 0;
  virtual OrvaneBuilder& WithApplicationName(const std::string& applicationName) = 0;
  // For tests: every wait, pause and time stamp of the built SDK goes through `clock` (e.g. a
  // logging::FakeClock for virtual time). The clock must outlive the SDK object. The system
  // clock by default.
  virtual OrvaneBuilder& WithClock(logging::Clock& clock) = 0;
  virtual OrvaneBuilder& WithApplicationVersion(const std::string& version) = 0;
  virtual OrvaneBuilder& WithBeaconCacheLowerMemoryBoundary(int64_t bytes) = 0;
  virtual OrvaneBuilder& WithBeaconCacheMaxRecordAge(std::chrono::nanoseconds maxRecordAge) = 0;
  virtual OrvaneBuilder& WithBeaconCacheUpperMemoryBoundary(int64_t bytes) = 0;
  virtual OrvaneBuilder& WithCrashReportingLevel(CrashReportingLevel level) = 0;
  virtual OrvaneBuilder& WithDataCollectionLevel(DataCollectionLevel level) = 0;
  // Sets the level on the logger the builder holds now; a later WithLogger does not carry it
  // over.
  virtual OrvaneBuilder& WithLogLevel(logging::Level level) = 0;
  // The logger is shared: the SDK object and its tasks keep it for as long as they run.
  virtual OrvaneBuilder& WithLogger(std::shared_ptr<logging::Logger> logger) = 0;
  virtual OrvaneBuilder& WithManufacturer(const std::string& manufacturer) = 0;
  virtual OrvaneBuilder& WithModelID(const std::string& modelID) = 0;
  virtual OrvaneBuilder& WithOperatingSystem(const std::string& operatingSystem) = 0;
  virtual OrvaneBuilder& WithTechnology(const std::string& technology) = 0;
  // A default-constructed TransportSettings ({}) stands for "no transport given": certificates
  // verified, no proxy.
  virtual OrvaneBuilder& WithTransport(const TransportSettings& transport) = 0;
  // Keeps what the backend does not take in the folder `directory` (made owner-only when
  // missing), so that a stop or a crash during an outage loses nothing and the next run sends
  // it; within `limits` (a byte bound of 0 turns it off). Without it, such records wait in
  // memory only and a stop drops them.
  virtual OrvaneBuilder& WithSpool(const std::filesystem::path& directory,
                                   const SpoolLimits& limits = {}) = 0;
};

// A builder for the beacon endpoint `endpointURL`, the application `applicationID` and the
// device `deviceID`, with the defaults of the SDK (logger on standard error at info level).
std::shared_ptr<OrvaneBuilder> NewOrvaneBuilder(const std::string& endpointURL,
                                                const std::string& applicationID, int64_t deviceID);

}  // namespace orvane
