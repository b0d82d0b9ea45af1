/*
 * Steps the beacon sender's state machine and holds what its states, the delivery and the SDK's
 * threads share. executeCurrentState lends the context to the current state; server answers come
 * back through handleStatusResponse or updateFrom, which renew the configuration that later
 * requests and sessions use. Separate mutexes guard sessions with configuration, the wake-up flag,
 * the current state, the deadline and initialisation, so a sleeping sender never blocks a getter.
 * Methods that take mutex_ must not be called while it is held.
 */
#include "sending/beacon_sending_context.h"

#include <utility>

#include "sending/retry_policy.h"
#include "sending/state_init.h"

namespace orvane::core {

// `log` and `httpClientConfiguration` must not be null: both are dereferenced later without a
// check. `clock` is kept by reference and has to outlive the context.
BeaconSendingContext::BeaconSendingContext(
    std::shared_ptr<logging::Logger> log,
    std::shared_ptr<HttpClientConfiguration> httpClientConfiguration, logging::Clock& clock,
    std::shared_ptr<transport::Transport> transport, std::shared_ptr<SendingCounters> counters,
    std::shared_ptr<providers::RandomNumberGenerator> random)
    : log_(std::move(log)),
      clock_(clock),
      transport_(std::move(transport)),
      counters_(counters ? std::move(counters) : std::make_shared<SendingCounters>()),
      serverConfiguration_(DefaultServerConfiguration()),
      lastResponseAttributes_(UnsetResponseAttributes()),
      httpClientConfiguration_(std::move(httpClientConfiguration)),
      currentState_(std::make_shared<StateInit>()),
      random_(random ? std::move(random) : providers::RandomNumberGenerator::Process()) {}

HttpClientConfiguration BeaconSendingContext::GetHttpClientConfiguration() const {
  std::shared_lock lock(mutex_);
  // Returns a copy made under the lock, because updateFrom changes ServerID in the shared object
  // in place.
  return *httpClientConfiguration_;
}

logging::Time BeaconSendingContext::GetConfigurationTimestamp() const {
  std::shared_lock lock(mutex_);
  return lastResponseAttributes_.Timestamp;
}

std::string BeaconSendingContext::GetCurrentStateName() const {
  std::lock_guard lock(stateMutex_);
  return currentState_->String();
}

std::shared_ptr<transport::Transport> BeaconSendingContext::GetTransport() const {
  if (transport_) return transport_;
  return HttpClientContext::GetTransport();
}

void BeaconSendingContext::Sleep(std::chrono::nanoseconds d) {
  std::unique_lock lock(wakeup_->mutex);
  // The predicate ignores `work`, so a signal that arrives during a pause does not cut it short;
  // it stays set for the next WaitForWork.
  clock_.WaitFor(lock, wakeup_->cv, d, [this] { return shutdown_.load(); });
}

bool BeaconSendingContext::WaitForWork(std::chrono::nanoseconds longest) {
  std::unique_lock lock(wakeup_->mutex);
  clock_.WaitFor(lock, wakeup_->cv, longest, [this] { return shutdown_.load() || wakeup_->work; });
  // Taking the flag resets it, so several signals before one wait count as one. At a stop the flag
  // is used up too, but the answer is false.
  return std::exchange(wakeup_->work, false) && !shutdown_.load();
}

std::function<void()> BeaconSendingContext::WorkSignal() const {
  // Captures the shared Wakeup rather than `this`, which is what lets a session call it after the
  // context is gone.
  return [wakeup = wakeup_] { wakeup->Signal(); };
}

void BeaconSendingContext::Wakeup::Signal() {
  {
    std::lock_guard lock(mutex);
    work = true;
  }
  cv.notify_all();
}

std::shared_ptr<transport::Cancellation> BeaconSendingContext::GetCancellation(
    bool carriesData) const {
  return carriesData ? deliveries_ : settingsRequests_;
}

void BeaconSendingContext::RequestShutdown() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise a waiter could test it, miss
    // the change and the notification, and then sleep its whole pause.
    std::lock_guard lock(wakeup_->mutex);
    shutdown_ = true;
  }
  wakeup_->cv.notify_all();
  settingsRequests_->Cancel();
}

void BeaconSendingContext::CancelDeliveries() {
  // Delivery::Flush also checks this cancellation before each session, and then spools or drops
  // the data instead of posting it.
  deliveries_->Cancel();
}

void BeaconSendingContext::SetPostDeadline(logging::Time deadline) {
  std::lock_guard lock(deadlineMutex_);
  postDeadline_ = deadline;
}

std::optional<logging::Time> BeaconSendingContext::PostDeadline() const {
  std::lock_guard lock(deadlineMutex_);
  return postDeadline_;
}

std::shared_ptr<BeaconState> BeaconSendingContext::getCurrentState() const {
  std::lock_guard lock(stateMutex_);
  return currentState_;
}

void BeaconSendingContext::executeCurrentState(Delivery& delivery) {
  // Clears the last step's request, so a state that asks for nothing stays current.
  nextState_.reset();
  auto current = getCurrentState();
  // Runs without stateMutex_, so the state may itself ask for the current state's name; the local
  // pointer keeps the state alive meanwhile.
  current->execute(*this, delivery);
  if (nextState_ && nextState_ != current) {
    log_->Info("changing state",
               {{"currentState", current->String()}, {"nextState", nextState_->String()}});
    std::lock_guard lock(stateMutex_);
    currentState_ = nextState_;
  }
}

void BeaconSendingContext::AddSession(const std::shared_ptr<Session>& session) {
  {
    std::unique_lock lock(mutex_);
    sessions_.push_back(session);
  }
  session->setFinishedListener(WorkSignal());
  // Signals after the listener is set: a session that finished between being listed and getting
  // its listener is still noticed.
  wakeup_->Signal();
}

void BeaconSendingContext::RemoveSession(const std::shared_ptr<Session>& session) {
  std::unique_lock lock(mutex_);
  std::erase(sessions_, session);
}

std::vector<std::shared_ptr<Session>> BeaconSendingContext::getAllNotConfiguredSessions() const {
  return sessionsWhere([](const SessionState& state) { return !state.IsConfigured(); });
}

std::vector<std::shared_ptr<Session>> BeaconSendingContext::getAllOpenAndConfiguredSessions()
    const {
  return sessionsWhere(&SessionState::IsConfiguredAndOpen);
}

std::vector<std::shared_ptr<Session>> BeaconSendingContext::getAllFinishedAndConfiguredSessions()
    const {
  return sessionsWhere(&SessionState::IsConfiguredAndFinished);
}

std::vector<std::shared_ptr<Session>> BeaconSendingContext::getAllSessions() const {
  return sessionsWhere([](const SessionState&) { return true; });
}

std::vector<std::shared_ptr<Session>> BeaconSendingContext::sessionsWhere(
    const std::function<bool(const SessionState&)>& keep) const {
  // `keep` runs under the shared lock and must not call back into the context. The result is a
  // snapshot that owns its sessions, so a caller may remove sessions while looping over it.
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<Session>> result;
  for (const auto& s : sessions_) {
    if (keep(s->State())) result.push_back(s);
  }
  return result;
}

size_t BeaconSendingContext::getSessionCount() const {
  std::shared_lock lock(mutex_);
  return sessions_.size();
}

void BeaconSendingContext::handleStatusResponse(const StatusResponse& response) {
  const Outcome outcome = OutcomeOf(response.ResponseCode);
  // Also turns away Outcome::NotSent, where no server has spoken.
  if (outcome != Outcome::Accepted && outcome != Outcome::Verdict) return;
  // Only an accepted answer needs its body; a verdict counts by its code alone.
  if (outcome == Outcome::Accepted && response.BodyTooLarge) return;
  if (response.IsErroneous()) {
    disableCapture();
    clearAllSessionData(DropReason::ServerVerdict);
    return;
  }
  updateFrom(response);
  if (isCaptureOn()) {
    setCaptureOfConfiguredSessions(true);
  } else {
    setCaptureOfConfiguredSessions(false);
    clearAllSessionData(DropReason::CaptureOff);
  }
}

ResponseAttributes BeaconSendingContext::updateFrom(const StatusResponse& response) {
  std::unique_lock lock(mutex_);
  // Nothing was learnt from an error, a missing answer or a body that was not read.
  if (response.IsErroneous() || OutcomeOf(response.ResponseCode) == Outcome::Retry ||
      response.BodyTooLarge) {
    return lastResponseAttributes_;
  }
  lastResponseAttributes_.Merge(response.ResponseAttributes);
  // Builds a new object from the merged attributes. Sessions holding an earlier one do not see it,
  // hence the capture switch that handleStatusResponse makes afterwards.
  serverConfiguration_ = NewServerConfiguration(lastResponseAttributes_);
  httpClientConfiguration_->ServerID = serverConfiguration_->ServerID;
  return lastResponseAttributes_;
}

void BeaconSendingContext::clearAllSessionData(DropReason reason) {
  std::unique_lock lock(mutex_);
  std::vector<std::shared_ptr<Session>> kept;
  for (const auto& s : sessions_) {
    dropSessionData(*s, reason);
    // Open sessions stay listed, since they may capture again: of A open, B finished and C open, A
    // and C remain, in that order.
    if (!s->State().IsFinished()) kept.push_back(s);
  }
  sessions_ = std::move(kept);
}

void BeaconSendingContext::dropSessionData(Session& session, DropReason reason) {
  // Takes no lock of its own, because clearAllSessionData calls it with mutex_ held.
  counters_->Dropped(reason, static_cast<uint64_t>(session.clearCapturedData()));
}

void BeaconSendingContext::disableCapture() {
  {
    std::unique_lock lock(mutex_);
    serverConfiguration_->Capture = false;
  }
  // The exclusive lock must be released by now: listing the sessions takes mutex_ again and would
  // deadlock.
  setCaptureOfConfiguredSessions(false);
}

void BeaconSendingContext::disableCaptureAndClear() {
  // Capture goes off first, so that open sessions do not refill the cache behind the clearing.
  disableCapture();
  clearAllSessionData(DropReason::CaptureOff);
}

void BeaconSendingContext::setCaptureOfConfiguredSessions(bool on) {
  // A session's configuration object may be one this context handed out earlier, or one its
  // proxy passes on to the sessions it splits off; switching it in place reaches them all.
  for (const auto& session : getAllOpenAndConfiguredSessions()) {
    if (on) {
      session->enableCapture();
    } else {
      session->disableCapture();
    }
  }
}

bool BeaconSendingContext::isCaptureOn() const {
  std::shared_lock lock(mutex_);
  return serverConfiguration_->Capture.load();
}

std::chrono::nanoseconds BeaconSendingContext::GetSendInterval() const {
  std::shared_lock lock(mutex_);
  return serverConfiguration_->SendInterval;
}

std::shared_ptr<ServerConfiguration> BeaconSendingContext::GetLastServerConfiguration() const {
  std::shared_lock lock(mutex_);
  // Hands out the live object, not a copy: a holder sees a later disableCapture, but not the
  // replacement made by updateFrom.
  return serverConfiguration_;
}

ResponseAttributes BeaconSendingContext::GetLastResponseAttributes() const {
  std::shared_lock lock(mutex_);
  return lastResponseAttributes_;
}

void BeaconSendingContext::setInitCompleted(bool success) {
  // Stored before initDone_, so a waiter released by initDone_ reads the final outcome.
  initOk_ = success;
  {
    std::lock_guard lock(initMutex_);
    initDone_ = true;
  }
  initCv_.notify_all();
}

bool BeaconSendingContext::isInitCompleted() const {
  std::lock_guard lock(initMutex_);
  return initDone_;
}

bool BeaconSendingContext::WaitForInit() {
  std::unique_lock lock(initMutex_);
  initCv_.wait(lock, [this] { return initDone_; });
  return initOk_.load();
}

bool BeaconSendingContext::WaitForInitTimeout(std::chrono::nanoseconds timeout) {
  bool done;
  {
    std::unique_lock lock(initMutex_);
    done = clock_.WaitFor(lock, initCv_, timeout, [this] { return initDone_; });
  }
  if (!done) log_->Error("timed out waiting for init", {{"timeout", timeout}});
  // After a time-out this is false, unless initialisation succeeded in the meantime.
  return initOk_.load();
}

}  // namespace orvane::core
