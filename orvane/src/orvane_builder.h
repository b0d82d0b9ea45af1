/*
 * Declares the concrete builder, which holds each setting with its default until Build or
 * BuildCore copies them into a new SDK object. Required values come in through the constructor,
 * optional ones through the setters. The null pointers among the fields mean that the SDK object
 * picks its own default.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "configuration/beacon_cache_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "orvane/orvane_builder.h"
#include "providers/random_number_generator.h"
#include "sending/delivery_options.h"
#include "transport/transport.h"

namespace orvane::core {

// Declared only, so that users of the builder need not include orvane.h. Inside this namespace
// Orvane is this class, and the public interface is written orvane::Orvane.
class Orvane;

// The builder behind NewOrvaneBuilder. Build reads it once; building twice gives two independent
// SDK objects.
class OrvaneBuilder final : public orvane::OrvaneBuilder {
 public:
  OrvaneBuilder(std::string endpointURL, std::string applicationID, int64_t deviceID);

  // The object returned is already running; it ends with Shutdown or its destructor.
  std::shared_ptr<orvane::Orvane> Build() override;
  // The setters return this class and not the interface, so WithTransportInstance, WithRandom and
  // BuildCore can still follow them in a chain.
  OrvaneBuilder& WithApplicationName(const std::string& applicationName) override;
  OrvaneBuilder& WithApplicationVersion(const std::string& version) override;
  OrvaneBuilder& WithBeaconCacheLowerMemoryBoundary(int64_t bytes) override;
  OrvaneBuilder& WithBeaconCacheMaxRecordAge(std::chrono::nanoseconds maxRecordAge) override;
  OrvaneBuilder& WithBeaconCacheUpperMemoryBoundary(int64_t bytes) override;
  OrvaneBuilder& WithClock(logging::Clock& clock) override;
  OrvaneBuilder& WithCrashReportingLevel(CrashReportingLevel level) override;
  OrvaneBuilder& WithDataCollectionLevel(DataCollectionLevel level) override;
  OrvaneBuilder& WithLogLevel(logging::Level level) override;
  OrvaneBuilder& WithLogger(std::shared_ptr<logging::Logger> logger) override;
  OrvaneBuilder& WithManufacturer(const std::string& manufacturer) override;
  OrvaneBuilder& WithModelID(const std::string& modelID) override;
  OrvaneBuilder& WithOperatingSystem(const std::string& operatingSystem) override;
  OrvaneBuilder& WithTechnology(const std::string& technology) override;
  OrvaneBuilder& WithTransport(const TransportSettings& transport) override;
  // Default arguments follow the static type, so this one counts only for calls made through this
  // class.
  OrvaneBuilder& WithSpool(const std::filesystem::path& directory,
                           const SpoolLimits& limits = {}) override;

  // For tests: requests go through `transport` instead of the process's shared one, and draws
  // come from `random`.
  OrvaneBuilder& WithTransportInstance(std::shared_ptr<transport::Transport> transport);
  OrvaneBuilder& WithRandom(std::shared_ptr<providers::RandomNumberGenerator> random);

  // The built object with its internal interface.
  std::shared_ptr<core::Orvane> BuildCore();

 private:
  std::string endpointURL_;
  int64_t deviceID_;
  // Goes to OrigDeviceID, which stays as given when a session created with another device ID
  // changes DeviceID.
  std::string origDeviceID_;
  // Not null: the constructor sets it and WithLogger ignores null.
  std::shared_ptr<logging::Logger> log_;
  TransportSettings transport_;
  // A setter replaces such a default even with an empty string.
  std::string operatingSystem_ = "Orvane 1.1.7";
  std::string manufacturer_ = "Quillon";
  std::string modelID_ = "OrvaneDevice";
  std::string applicationVersion_ = "1.1.7";
  BeaconCacheConfiguration beaconCache_;
  SpoolOptions spool_;
  DataCollectionLevel dataCollectionLevel_ = DEFAULT_DATA_COLLECTION_LEVEL;
  CrashReportingLevel crashReportLevel_ = DEFAULT_CRASH_REPORTING_LEVEL;
  std::string technology_ = "orvn";
  std::string applicationID_;
  std::string applicationName_;
  // Not owned; when null, the SDK object uses the system clock.
  logging::Clock* clock_ = nullptr;
  std::shared_ptr<transport::Transport> transportInstance_;
  std::shared_ptr<providers::RandomNumberGenerator> random_;
};

}  // namespace orvane::core
