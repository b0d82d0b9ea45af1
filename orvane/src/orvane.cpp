#include "orvane.h"

#include <fmt/format.h>

#include <utility>

#include "logging/standard_error.h"
#include "objects/null_session.h"
#include "sending/spool.h"
#include "session/session_proxy.h"
#include "utils/ip_address.h"

namespace orvane::core {

namespace {

logging::Clock& clockOf(const OrvaneSettings& settings) {
  return settings.clock ? *settings.clock : logging::Clock::System();
}

}  // namespace

std::shared_ptr<Orvane> Orvane::NewOrvane(OrvaneSettings settings) {
  return std::make_shared<Orvane>(std::move(settings));
}

Orvane::Orvane(OrvaneSettings settings)
    : log_(settings.log),
      clock_(clockOf(settings)),
      random_(settings.random ? settings.random : providers::RandomNumberGenerator::Process()),
      privacyConfiguration_(settings.privacyConfiguration),
      orvaneConfiguration_(settings.orvaneConfiguration),
      counters_(std::make_shared<SendingCounters>()),
      beaconCache_(std::make_shared<BeaconCache>(log_, nullptr, counters_)),
      housekeeper_(std::make_shared<Housekeeper>(clock_)),
      beaconCacheEvictor_(std::make_unique<BeaconCacheEvictor>(
          log_, beaconCache_, settings.beaconCacheConfiguration, clock_, housekeeper_, nullptr)),
      beaconSender_(std::make_shared<BeaconSender>(
          log_,
          std::make_shared<BeaconSendingContext>(log_, settings.httpClientConfiguration, clock_,
                                                 settings.transport, counters_, random_),
          settings.deliveryOptions, beaconCache_,
          settings.deliveryOptions.spool.enabled()
              ? std::make_shared<Spool>(log_, settings.deliveryOptions.spool, clock_, counters_)
              : nullptr)),
      sessionWatchdog_(std::make_shared<SessionWatchdog>(
          log_, std::make_shared<SessionWatchdogContext>(clock_), housekeeper_)) {}

Orvane::~Orvane() {
  Shutdown();
}

void Orvane::initialize() {
  beaconCacheEvictor_->Start();
  sessionWatchdog_->Initialize();
  beaconSender_->Initialize();
}

std::shared_ptr<orvane::Session> Orvane::CreateSession(const std::string& clientIPAddress) {
  return CreateSessionAtWithDeviceID(clientIPAddress, clock_.Now(),
                                     orvaneConfiguration_->DeviceID.load());
}

std::shared_ptr<orvane::Session> Orvane::CreateSessionAt(const std::string& clientIPAddress,
                                                         logging::Time timestamp) {
  return CreateSessionAtWithDeviceID(clientIPAddress, timestamp,
                                     orvaneConfiguration_->DeviceID.load());
}

std::shared_ptr<orvane::Session> Orvane::CreateSessionWithDeviceID(
    const std::string& clientIPAddress, int64_t deviceID) {
  return CreateSessionAtWithDeviceID(clientIPAddress, clock_.Now(), deviceID);
}

std::shared_ptr<orvane::Session> Orvane::CreateSessionAtWithDeviceID(
    const std::string& givenClientIPAddress, logging::Time timestamp, int64_t deviceID) {
  // The address goes out as a request header: text that is not an address (it comes from WMI
  // or the registry) could make every request of the session impossible to build.
  std::string clientIPAddress = givenClientIPAddress;
  if (!clientIPAddress.empty() && !utils::IsIPAddress(clientIPAddress)) {
    log_->Warn("Client IP address is not an IP address, using the fallback",
               {{"clientIPAddress", clientIPAddress}, {"using", FALLBACK_CLIENT_IP_ADDRESS}});
    clientIPAddress = FALLBACK_CLIENT_IP_ADDRESS;
  }
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("Orvane.CreateSessionAt()",
                {{"clientIPAddress", clientIPAddress}, {"timestamp", timestamp}});
  }
  // The lock stays held while the proxy is made, so that a Shutdown that starts meanwhile finds
  // it in the list and ends it. Making the first session calls no operation of this object.
  std::lock_guard lock(mutex_);
  if (isShutDown_) return NullSession::Instance();
  orvaneConfiguration_->DeviceID = deviceID;
  SessionProxyDependencies dependencies;
  dependencies.log = log_;
  dependencies.parent = weak_from_this();
  dependencies.beaconSender = beaconSender_;
  dependencies.sessionWatchdog = sessionWatchdog_;
  dependencies.orvaneConfiguration = orvaneConfiguration_;
  dependencies.privacyConfiguration = privacyConfiguration_;
  dependencies.beaconCache = beaconCache_;
  dependencies.clock = &clock_;
  dependencies.random = random_;
  auto proxy = SessionProxy::NewSessionProxy(std::move(dependencies), clientIPAddress, timestamp);
  storeChildInList(proxy);
  return proxy;
}

bool Orvane::WaitForInitCompletion() {
  return beaconSender_->context()->WaitForInit();
}

bool Orvane::WaitForInitCompletionTimeout(std::chrono::nanoseconds timeout) {
  return beaconSender_->context()->WaitForInitTimeout(timeout);
}

SendingSummary Orvane::GetSendingSummary() const {
  return counters_->Snapshot(beaconCache_->getNumBytesInCache());
}

void Orvane::ShutdownWithin(std::chrono::nanoseconds budget) {
  log_->Debug("Orvane.shutdown()");
  {
    std::unique_lock lock(mutex_);
    if (isShutDown_) {
      if (budget <= std::chrono::nanoseconds::zero() && !shutDownFinished_) {
        lock.unlock();
        beaconSender_->context()->CancelDeliveries();
        lock.lock();
      }
      // Bounded by the call under way, which ends its flush by its own deadline.
      shutDownFinishedChanged_.wait(lock, [this] { return shutDownFinished_; });
      return;
    }
    isShutDown_ = true;
  }
  const logging::Time deadline = clock_.Now() + budget;
  // The flush posts until a little before the deadline, and writes what is left to the spool.
  const DeliveryOptions& delivery = beaconSender_->delivery().options();
  const std::chrono::nanoseconds reserve =
      delivery.spool.enabled() ? delivery.spoolReserve : std::chrono::nanoseconds(0);
  const logging::Time postDeadline = budget > 2 * reserve ? deadline - reserve : deadline;
  beaconSender_->context()->SetPostDeadline(postDeadline);
  for (const auto& child : getCopyOfChildObjects())
    child->close();
  beaconCacheEvictor_->Stop();
  sessionWatchdog_->Shutdown();
  beaconSender_->Shutdown();
  // Waiting here makes Shutdown a flush: the sender has sent what it could when it returns. An
  // endpoint that takes the connection and never answers would hold it for the transport's
  // whole time bound, per request: the flush posts until the post deadline, then its request is
  // cut, and what is left goes to the spool by the deadline.
  sessionWatchdog_->Join();
  housekeeper_->Stop();
  if (!beaconSender_->JoinFor(postDeadline - clock_.Now())) {
    log_->Warn("Orvane flush did not finish in time, cancelling it", {{"timeout", budget}});
    beaconSender_->context()->CancelDeliveries();
    if (!beaconSender_->JoinFor(deadline - clock_.Now() + SHUTDOWN_OVERRUN)) {
      // A transport that does not honour the cancellation must not hold the stop: the task is
      // joined when this object goes, and what it still holds is counted now.
      log_->Error("Orvane sender did not stop after its request was cancelled",
                  {{"timeout", SHUTDOWN_OVERRUN}});
    }
  }
  dropWhatIsLeft();
  {
    std::lock_guard lock(mutex_);
    shutDownFinished_ = true;
  }
  shutDownFinishedChanged_.notify_all();
}

void Orvane::dropWhatIsLeft() {
  uint64_t dropped = 0;
  for (const BeaconKey& key : beaconCache_->GetBeaconKeys())
    dropped += static_cast<uint64_t>(beaconCache_->DeleteCacheEntry(key));
  counters_->Dropped(DropReason::FlushIncomplete, dropped);
}

std::string Orvane::String() const {
  return fmt::format("Orvane({}, {})", orvaneConfiguration_->OrvaneType, ORVANE_VERSION);
}

std::string Orvane::DetailedString() const {
  const auto& c = *orvaneConfiguration_;
  return fmt::format(
      "Orvane(Type={}, Version={}, ApplicationName={}, ApplicationID={}, DeviceID={}, "
      "OrigDeviceID={}, EndpointURL={})",
      c.OrvaneType, ORVANE_VERSION, c.ApplicationName, c.ApplicationID, c.DeviceID.load(),
      c.OrigDeviceID, c.EndpointURL);
}

}  // namespace orvane::core
