/*
 * Passes the calls on a visit to its current session and swaps that session for a fresh one when a
 * split is due. A recording call first checks that the visit has not ended, then lets a split by
 * event count happen, and then hands its data on. In a split the old session goes to the watchdog
 * for closing, a new one is made, configured, stored and listed with the sender, and the last user
 * tag is written to it again. Settings return through a callback from the session's beacon and
 * steer later splits. Where both locks are needed, `splitMutex_` is taken before `mutex_`.
 */
#include "session/session_proxy.h"

#include <utility>

#include "configuration/beacon_configuration.h"
#include "configuration/http_client_configuration.h"
#include "objects/null_action.h"
#include "objects/null_web_request_tracer.h"
#include "protocol/beacon.h"
#include "providers/session_id_provider.h"

namespace orvane::core {

// The first session is made here and not in the constructor because it needs `shared_from_this`,
// which works once a shared pointer owns the proxy.
std::shared_ptr<SessionProxy> SessionProxy::NewSessionProxy(SessionProxyDependencies dependencies,
                                                            const std::string& clientIPAddress,
                                                            logging::Time timestamp) {
  // Has to come before `dependencies` is moved from, which leaves its sender pointer null.
  auto configuration = dependencies.beaconSender->GetLastServerConfiguration();
  auto proxy = std::make_shared<SessionProxy>(std::move(dependencies), clientIPAddress);
  // Configuring the first session can already hand the proxy to the watchdog; a split check from
  // there then waits on this lock until the session is assigned.
  std::lock_guard split(proxy->splitMutex_);
  proxy->createAndAssignCurrentSession(std::move(configuration), nullptr, timestamp);
  return proxy;
}

// Without a clock or random generator the defaults are used. The server id is read through the
// member because the dependency has been moved out by then; it is read once and used for all
// sessions of this proxy.
SessionProxy::SessionProxy(SessionProxyDependencies dependencies, std::string clientIPAddress)
    : log_(std::move(dependencies.log)),
      parent_(std::move(dependencies.parent)),
      orvaneConfiguration_(std::move(dependencies.orvaneConfiguration)),
      privacyConfiguration_(std::move(dependencies.privacyConfiguration)),
      beaconSender_(std::move(dependencies.beaconSender)),
      sessionWatchdog_(std::move(dependencies.sessionWatchdog)),
      beaconCache_(std::move(dependencies.beaconCache)),
      clock_(dependencies.clock ? *dependencies.clock : logging::Clock::System()),
      random_(dependencies.random ? std::move(dependencies.random)
                                  : providers::RandomNumberGenerator::Process()),
      clientIPAddress_(std::move(clientIPAddress)),
      serverID_(beaconSender_->GetServerID()) {}

// The caller must hold `splitMutex_`: the sequence number is read and raised under two separate
// locks of `mutex_`, so two calls at once could use the same number.
std::shared_ptr<Session> SessionProxy::createSessionAt(logging::Time timestamp) {
  int32_t sequenceNumber;
  int64_t serverID;
  {
    std::lock_guard lock(mutex_);
    sequenceNumber = sessionSequenceNumber_;
    serverID = serverID_;
  }
  auto httpConfiguration = std::make_shared<HttpClientConfiguration>();
  httpConfiguration->ServerID = serverID;
  httpConfiguration->Transport = orvaneConfiguration_->Transport;
  auto beaconConfiguration = std::make_shared<BeaconConfiguration>(
      orvaneConfiguration_, nullptr, std::move(httpConfiguration), privacyConfiguration_);
  auto ids = std::make_shared<providers::SessionIDProvider>(
      providers::SessionIDProvider::FromRandom(*random_));
  auto beacon = std::make_shared<Beacon>(
      log_, beaconCache_, std::move(ids), sequenceNumber, std::move(beaconConfiguration), timestamp,
      orvaneConfiguration_->DeviceID.load(), clientIPAddress_, clock_, *random_);
  auto session = core::Session::NewSession(log_, shared_from_this(), std::move(beacon), timestamp);
  std::lock_guard lock(mutex_);
  ++sessionSequenceNumber_;
  return session;
}

void SessionProxy::createAndAssignCurrentSession(std::shared_ptr<ServerConfiguration> initial,
                                                 std::shared_ptr<ServerConfiguration> updated,
                                                 logging::Time timestamp) {
  auto session = createSessionAt(timestamp);
  // The proxy holds the session, whose beacon holds this callback; a shared pointer here would
  // close a cycle and keep all of them alive.
  std::weak_ptr<SessionProxy> weak = weak_from_this();
  session->beacon()->setServerConfigurationUpdateCallback(
      [weak](const std::shared_ptr<ServerConfiguration>& configuration) {
        if (auto self = weak.lock()) self->onServerConfigurationUpdate(configuration);
      });
  storeChildInList(session);
  {
    std::lock_guard lock(mutex_);
    lastInteractionTime_ = session->beacon()->GetSessionStartTime();
    topLevelActionCount_ = 0;
  }
  // Runs after the callback is set, so that the proxy learns of these settings, and outside
  // `mutex_`, which the callback locks itself. The sender gets the session last, when it is
  // configured and current.
  if (initial) session->initializeServerConfiguration(std::move(initial));
  if (updated) session->updateServerConfiguration(std::move(updated));
  {
    std::lock_guard lock(mutex_);
    currentSession_ = session;
  }
  beaconSender_->AddSession(session);
}

void SessionProxy::reTagCurrentSession() {
  std::shared_ptr<core::Session> session;
  std::string tag;
  {
    std::lock_guard lock(mutex_);
    session = currentSession_;
    tag = lastUserTag_;
  }
  // Goes straight to the session, not through the proxy's own method, which would lock
  // `splitMutex_` a second time on this thread.
  if (!tag.empty()) session->IdentifyUserAt(tag, now());
}

void SessionProxy::closeOrEnqueueCurrentSessionForClosing() {
  std::shared_ptr<core::Session> session;
  std::shared_ptr<ServerConfiguration> configuration;
  {
    std::lock_guard lock(mutex_);
    if (!serverConfiguration_) serverConfiguration_ = DefaultServerConfiguration();
    configuration = serverConfiguration_;
    session = currentSession_;
  }
  // Half the session timeout, so 10 minutes give a grace period of 5; with a timeout of zero the
  // send interval is used instead.
  const std::chrono::nanoseconds grace = configuration->SessionTimeout.count() != 0
                                             ? configuration->SessionTimeout / 2
                                             : configuration->SendInterval;
  sessionWatchdog_->CloseOrEnqueueForClosing(session, grace);
}

// Runs before the caller counts its own event. With a limit of 3, the first three events see
// counts 0, 1 and 2 and stay; the fourth sees 3, moves to a new session and is counted there as
// its first.
std::shared_ptr<Session> SessionProxy::getOrSplitCurrentSessionByEvents(logging::Time timestamp) {
  std::shared_ptr<ServerConfiguration> configuration;
  bool required;
  {
    std::lock_guard lock(mutex_);
    configuration = serverConfiguration_;
    required = configuration && configuration->sessionSplitByEvents &&
               configuration->MaxEventsPerSession > 0 &&
               topLevelActionCount_ >= configuration->MaxEventsPerSession;
  }
  if (required) {
    closeOrEnqueueCurrentSessionForClosing();
    createAndAssignCurrentSession(nullptr, configuration, timestamp);
    reTagCurrentSession();
  }
  return getCurrentSession();
}

// Restarts the numbering at 0, unlike a split by event count, which carries on with the next
// number. Closing comes first because it also fills in default settings when there are none, so
// the configuration read below is set.
void SessionProxy::splitAndCreateNewInitialSession() {
  closeOrEnqueueCurrentSessionForClosing();
  std::shared_ptr<ServerConfiguration> configuration;
  {
    std::lock_guard lock(mutex_);
    sessionSequenceNumber_ = 0;
    configuration = serverConfiguration_;
  }
  createAndAssignCurrentSession(std::move(configuration), nullptr, now());
  reTagCurrentSession();
}

// A limit of zero or less switches its split off even when the flag is on.
// `calculateNextSplitTime` tests the same conditions, so change both together.
bool SessionProxy::splitsByTime(const ServerConfiguration& configuration) {
  return (configuration.sessionSplitByIdleTimeout &&
          configuration.SessionTimeout > std::chrono::nanoseconds::zero()) ||
         (configuration.sessionSplitBySessionDuration &&
          configuration.MaxSessionDuration > std::chrono::nanoseconds::zero());
}

// The earlier of the two deadlines wins: with a start at minute 0, a last interaction at 8, an
// idle limit of 10 and a duration limit of 15, the result is 15, not 18.
logging::Time SessionProxy::calculateNextSplitTime() const {
  std::lock_guard lock(mutex_);
  if (!serverConfiguration_ || !currentSession_) return logging::Time();
  const auto& c = *serverConfiguration_;
  const bool idle =
      c.sessionSplitByIdleTimeout && c.SessionTimeout > std::chrono::nanoseconds::zero();
  const bool duration =
      c.sessionSplitBySessionDuration && c.MaxSessionDuration > std::chrono::nanoseconds::zero();
  const logging::Time idleTime = lastInteractionTime_ + c.SessionTimeout;
  const logging::Time durationTime =
      currentSession_->beacon()->GetSessionStartTime() + c.MaxSessionDuration;
  if (idle && duration) return idleTime < durationTime ? idleTime : durationTime;
  if (idle) return idleTime;
  if (duration) return durationTime;
  return logging::Time();
}

// A split is due as soon as the clock reaches the deadline. The time returned afterwards is worked
// out from the new session, so it is a fresh deadline and not the one just passed.
logging::Time SessionProxy::splitSessionByTime() {
  std::lock_guard split(splitMutex_);
  if (isFinished()) return logging::Time();
  const logging::Time next = calculateNextSplitTime();
  if (next.IsZero() || now() < next) return next;
  splitAndCreateNewInitialSession();
  return calculateNextSplitTime();
}

// Can run in the middle of a split, on the thread that holds `splitMutex_`, so it must not lock
// that mutex. Sessions still waiting to be closed have this callback too and can also replace the
// settings.
void SessionProxy::onServerConfigurationUpdate(
    const std::shared_ptr<ServerConfiguration>& configuration) {
  bool add;
  {
    std::lock_guard lock(mutex_);
    serverConfiguration_ = configuration;
    add = !isFinished_ && configuration && splitsByTime(*configuration);
  }
  if (add) sessionWatchdog_->AddToSplitByTimeout(shared_from_this());
}

void SessionProxy::End() {
  EndAt(now());
}

void SessionProxy::EndAt(logging::Time timestamp) {
  log_->Debug("SessionProxy.End()");
  std::lock_guard split(splitMutex_);
  std::shared_ptr<core::Session> current;
  {
    std::lock_guard lock(mutex_);
    if (isFinished_) return;
    // Set before the sessions are ended, so that a second call returns early and later settings no
    // longer put the proxy on the watchdog's list.
    isFinished_ = true;
    current = currentSession_;
  }
  // Works on a copy because a session that ends reports to `onChildClosed`, which takes it off the
  // list.
  for (const auto& child : getCopyOfChildObjects()) {
    auto session = std::dynamic_pointer_cast<core::Session>(child);
    if (!session) continue;
    // The current session gets an end record; those left over from earlier splits are ended
    // without one.
    session->endWithEvent(session == current, timestamp);
  }
  if (auto parent = parent_.lock()) parent->onChildClosed(shared_from_this());
  sessionWatchdog_->RemoveFromSplitByTimeout(this);
}

std::shared_ptr<orvane::Action> SessionProxy::EnterAction(const std::string& actionName) {
  return EnterActionAt(actionName, now());
}

std::shared_ptr<orvane::Action> SessionProxy::EnterActionAt(const std::string& actionName,
                                                            logging::Time timestamp) {
  if (actionName.empty()) {
    log_->Warn("actionName must not be empty");
    return NullAction::Instance();
  }
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("SessionProxy.EnterAction()", {{"actionName", actionName}});
  }
  // Held until the action is entered, so that no split can replace the session between choosing it
  // and using it.
  std::lock_guard split(splitMutex_);
  if (isFinished()) return NullAction::Instance();
  auto session = getOrSplitCurrentSessionByEvents(timestamp);
  {
    std::lock_guard lock(mutex_);
    ++topLevelActionCount_;
  }
  return session->EnterActionAt(actionName, timestamp);
}

std::shared_ptr<orvane::WebRequestTracer> SessionProxy::TraceWebRequest(const std::string& url) {
  return TraceWebRequestAt(url, now());
}

// The url is passed on unchecked, and the request counts towards the event limit just as an action
// does.
std::shared_ptr<orvane::WebRequestTracer> SessionProxy::TraceWebRequestAt(const std::string& url,
                                                                          logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("SessionProxy.TraceWebRequest()", {{"url", url}, {"timestamp", timestamp}});
  }
  std::lock_guard split(splitMutex_);
  if (isFinished()) return NullWebRequestTracer::Instance();
  auto session = getOrSplitCurrentSessionByEvents(timestamp);
  {
    std::lock_guard lock(mutex_);
    ++topLevelActionCount_;
  }
  return session->TraceWebRequestAt(url, timestamp);
}

void SessionProxy::IdentifyUser(const std::string& userTag) {
  IdentifyUserAt(userTag, now());
}

// Can cause a split by event count but does not raise that count itself. After such a split the
// new session first gets the previous tag again and then this one.
void SessionProxy::IdentifyUserAt(const std::string& userTag, logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("SessionProxy.IdentifyUser()", {{"userTag", userTag}});
  }
  std::lock_guard split(splitMutex_);
  if (isFinished()) return;
  auto session = getOrSplitCurrentSessionByEvents(timestamp);
  {
    std::lock_guard lock(mutex_);
    // Uses the clock and not `timestamp`, so a time supplied by the caller does not shift the idle
    // deadline.
    lastInteractionTime_ = now();
  }
  session->IdentifyUserAt(userTag, timestamp);
  std::lock_guard lock(mutex_);
  lastUserTag_ = userTag;
}

void SessionProxy::ReportCrash(const std::string& errorName, const std::string& reason,
                               const std::string& stacktrace) {
  ReportCrashAt(errorName, reason, stacktrace, now());
}

void SessionProxy::ReportCrashAt(const std::string& errorName, const std::string& reason,
                                 const std::string& stacktrace, logging::Time timestamp) {
  if (log_->Enabled(logging::Level::Debug)) {
    log_->Debug("SessionProxy.ReportCrash()", {{"errorName", errorName},
                                               {"reason", reason},
                                               {"stacktrace", stacktrace},
                                               {"timestamp", timestamp}});
  }
  std::lock_guard split(splitMutex_);
  if (isFinished()) return;
  auto session = getOrSplitCurrentSessionByEvents(timestamp);
  {
    std::lock_guard lock(mutex_);
    ++topLevelActionCount_;
  }
  session->ReportCrashAt(errorName, reason, stacktrace, timestamp);
  // Follows the report so that the crash is recorded in the session it happened in; the new
  // session starts with an event count of 0.
  splitAndCreateNewInitialSession();
}

void SessionProxy::close() {
  EndAt(now());
}

void SessionProxy::closeAt(logging::Time timestamp) {
  EndAt(timestamp);
}

// `EndAt` reaches this through the ending session while it holds `splitMutex_`, so locking that
// mutex here would deadlock.
void SessionProxy::onChildClosed(const std::shared_ptr<OrvaneObject>& child) {
  removeChildFromList(child);
  if (auto session = std::dynamic_pointer_cast<core::Session>(child)) {
    sessionWatchdog_->DequeueFromClosing(session.get());
  }
}

// The number the next session gets if numbering is not restarted: it reads 1 while the session
// numbered 0 is current.
int32_t SessionProxy::GetSessionSequenceNumber() const {
  std::lock_guard lock(mutex_);
  return sessionSequenceNumber_;
}

std::shared_ptr<Session> SessionProxy::getCurrentSession() const {
  std::lock_guard lock(mutex_);
  return currentSession_;
}

int SessionProxy::getTopLevelActionCount() const {
  std::lock_guard lock(mutex_);
  return topLevelActionCount_;
}

logging::Time SessionProxy::getLastInteractionTime() const {
  std::lock_guard lock(mutex_);
  return lastInteractionTime_;
}

// Locks `mutex_`, so code that already holds it must read `isFinished_` directly, as `EndAt` does.
bool SessionProxy::isFinished() const {
  std::lock_guard lock(mutex_);
  return isFinished_;
}

}  // namespace orvane::core
