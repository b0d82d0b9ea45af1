/*
 * Collects the SDK's settings through chained setters and builds a running SDK object from them.
 * The setters only store values or adjust the logger; BuildCore copies them into an OrvaneSettings
 * with fresh configuration objects, creates the Orvane and starts it. Build is the same call seen
 * through the public interface.
 */
#include "orvane_builder.h"

#include <cstdio>
#include <utility>

#include "logging/standard_error.h"
#include "logging/stream_writer.h"
#include "logging/text_logger.h"
#include "orvane.h"
#include "utils/percent_encode.h"

namespace orvane {

std::shared_ptr<OrvaneBuilder> NewOrvaneBuilder(const std::string& endpointURL,
                                                const std::string& applicationID,
                                                int64_t deviceID) {
  return std::make_shared<core::OrvaneBuilder>(endpointURL, applicationID, deviceID);
}

namespace core {

// The ID is kept as a number and as decimal text, so 42 is also stored as "42". Logging goes to
// stderr until WithLogger replaces the logger.
OrvaneBuilder::OrvaneBuilder(std::string endpointURL, std::string applicationID, int64_t deviceID)
    : endpointURL_(std::move(endpointURL)),
      deviceID_(deviceID),
      origDeviceID_(std::to_string(deviceID)),
      log_(std::make_shared<logging::TextLogger>(std::make_shared<logging::StreamWriter>(stderr))),
      applicationID_(std::move(applicationID)) {}

OrvaneBuilder& OrvaneBuilder::WithApplicationName(const std::string& applicationName) {
  applicationName_ = applicationName;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithApplicationVersion(const std::string& version) {
  applicationVersion_ = version;
  return *this;
}
// The two memory boundaries may be set in either order; neither setter compares them.
OrvaneBuilder& OrvaneBuilder::WithBeaconCacheLowerMemoryBoundary(int64_t bytes) {
  beaconCache_.CacheSizeLowerBound = bytes;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithBeaconCacheMaxRecordAge(std::chrono::nanoseconds maxRecordAge) {
  beaconCache_.MaxRecordAge = maxRecordAge;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithBeaconCacheUpperMemoryBoundary(int64_t bytes) {
  beaconCache_.CacheSizeUpperBound = bytes;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithClock(logging::Clock& clock) {
  // Keeps the address only, and the built object holds a reference to the same clock, so the clock
  // must outlive both.
  clock_ = &clock;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithCrashReportingLevel(CrashReportingLevel level) {
  crashReportLevel_ = level;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithDataCollectionLevel(DataCollectionLevel level) {
  dataCollectionLevel_ = level;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithLogLevel(logging::Level level) {
  // Applies to the logger held at this moment: a level set before WithLogger stays with the logger
  // that is replaced.
  if (log_) log_->SetLevel(level);
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithLogger(std::shared_ptr<logging::Logger> logger) {
  // A null logger is ignored and the current one kept, so log_ is not emptied here.
  if (logger) log_ = std::move(logger);
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithManufacturer(const std::string& manufacturer) {
  manufacturer_ = manufacturer;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithModelID(const std::string& modelID) {
  modelID_ = modelID;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithOperatingSystem(const std::string& operatingSystem) {
  operatingSystem_ = operatingSystem;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithTechnology(const std::string& technology) {
  technology_ = technology;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithTransport(const TransportSettings& transport) {
  transport_ = transport;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithSpool(const std::filesystem::path& directory,
                                        const SpoolLimits& limits) {
  // All three limits are overwritten along with the directory, so a second call without limits
  // puts back the SpoolLimits defaults.
  spool_.directory = directory;
  spool_.maxBytes = limits.maxBytes;
  spool_.maxAge = limits.maxAge;
  spool_.maxFiles = limits.maxFiles;
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithTransportInstance(
    std::shared_ptr<transport::Transport> transport) {
  transportInstance_ = std::move(transport);
  return *this;
}
OrvaneBuilder& OrvaneBuilder::WithRandom(std::shared_ptr<providers::RandomNumberGenerator> random) {
  random_ = std::move(random);
  return *this;
}

std::shared_ptr<orvane::Orvane> OrvaneBuilder::Build() {
  return BuildCore();
}

// Copies from the members and moves none of them out, so the builder can be used again. Two built
// objects still share the logger, the clock and any transport or random generator set here, as
// those are passed by pointer.
std::shared_ptr<Orvane> OrvaneBuilder::BuildCore() {
  OrvaneSettings settings;
  settings.log = log_;
  settings.clock = clock_;
  settings.random = random_;
  settings.transport = transportInstance_;

  settings.privacyConfiguration = std::make_shared<PrivacyConfiguration>();
  settings.privacyConfiguration->DataCollectionLevel = dataCollectionLevel_;
  settings.privacyConfiguration->CrashReportingLevel = crashReportLevel_;

  // A new configuration for each build: the SDK object writes DeviceID into it whenever it creates
  // a session, and a shared one would carry that ID over to the other SDK object.
  auto oc = std::make_shared<OrvaneConfiguration>();
  oc->EndpointURL = endpointURL_;
  oc->DeviceID = deviceID_;
  oc->OrigDeviceID = origDeviceID_;
  oc->ApplicationID = applicationID_;
  oc->PercentEncodedApplicationID = utils::PercentEncode(applicationID_);
  oc->ApplicationName = applicationName_;
  oc->ApplicationVersion = applicationVersion_;
  oc->OperatingSystem = operatingSystem_;
  oc->Manufacturer = manufacturer_;
  oc->ModelID = modelID_;
  settings.orvaneConfiguration = std::move(oc);

  settings.beaconCacheConfiguration = beaconCache_;
  // Only the spool part comes from the builder; the other delivery options keep their defaults.
  settings.deliveryOptions.spool = spool_;
  settings.httpClientConfiguration = std::make_shared<HttpClientConfiguration>(
      endpointURL_, DEFAULT_SERVER_ID, applicationID_, transport_, technology_);

  auto sdk = Orvane::NewOrvane(std::move(settings));
  // Starts the evictor, the watchdog and the sender, which the Orvane constructor creates but does
  // not start. The object is already held by a shared_ptr here.
  sdk->initialize();
  // Both lines go to logging::StandardError(), not to the logger given to WithLogger.
  logging::StandardError().Info("Orvane instantiated", {{"instance", sdk->String()}});
  logging::StandardError().Debug("Orvane instantiated", {{"instance", sdk->DetailedString()}});
  return sdk;
}

}  // namespace core
}  // namespace orvane
