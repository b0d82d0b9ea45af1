#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "accounting/sending_counters.h"
#include "configuration/http_client_configuration.h"
#include "configuration/response_attributes.h"
#include "configuration/server_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "protocol/status_response.h"
#include "providers/random_number_generator.h"
#include "sending/beacon_state.h"
#include "sending/http_client_context.h"
#include "session/session.h"
#include "transport/cancellation.h"
#include "transport/transport.h"
#include "utils/shared_mutex.h"

namespace orvane::core {

class Delivery;

// The state of the beacon sender: the server configuration in force, the merged response
// attributes, the sessions with data to send, the current sending state, and the flags through
// which the SDK waits for initialisation and stops the sender. It holds state only: the states
// decide when to send, the delivery posts. The getters take the lock shared,
// the changes exclusively; the lock is never held while calling out, except into a session's
// cache entry and state (clearAllSessionData), which never call back.
//
// Capture follows the server's latest answer: an answer that switches capture off switches it
// off for every listed session, and one that switches it on again switches it on for them too,
// so that no session keeps a stale capture-off for life.
class BeaconSendingContext final : public HttpClientContext {
 public:
  // `transport` replaces the process's shared transport for every request when set (tests).
  // `counters` receives the sender's counts; the context keeps counters of its own when null.
  // `random` draws the jitter of every back-off and the turns after the backend takes data again;
  // the process's generator when null.
  BeaconSendingContext(std::shared_ptr<logging::Logger> log,
                       std::shared_ptr<HttpClientConfiguration> httpClientConfiguration,
                       logging::Clock& clock,
                       std::shared_ptr<transport::Transport> transport = nullptr,
                       std::shared_ptr<SendingCounters> counters = nullptr,
                       std::shared_ptr<providers::RandomNumberGenerator> random = nullptr);

  BeaconSendingContext(const BeaconSendingContext&) = delete;
  BeaconSendingContext& operator=(const BeaconSendingContext&) = delete;

  // HttpClientContext.
  std::shared_ptr<logging::Logger> GetLogger() const override { return log_; }
  HttpClientConfiguration GetHttpClientConfiguration() const override;
  logging::Time GetConfigurationTimestamp() const override;
  std::string GetCurrentStateName() const override;
  bool IsShutdownRequested() const override { return shutdown_.load(); }
  std::shared_ptr<transport::Transport> GetTransport() const override;
  logging::Clock& GetClock() const override { return clock_; }
  providers::RandomNumberGenerator& GetRandom() const override { return *random_; }
  const std::shared_ptr<providers::RandomNumberGenerator>& random() const { return random_; }
  // Ends early when shutdown is requested, so that stopping never waits out a pause.
  void Sleep(std::chrono::nanoseconds d) override;
  // Waits at most `longest` for work: a session listed or finished, or a signal from WorkSignal,
  // since the last such wait. Ends early, as Sleep, at a stop. Returns whether work came.
  bool WaitForWork(std::chrono::nanoseconds longest);
  // Ends a wait for work, now or the next one, from any thread; safe to keep past the context.
  std::function<void()> WorkSignal() const;
  // Status and new-session requests stop at shutdown; beacon posts at CancelDeliveries.
  std::shared_ptr<transport::Cancellation> GetCancellation(bool carriesData) const override;
  SendingCounters* GetCounters() const override { return counters_.get(); }
  const std::shared_ptr<SendingCounters>& counters() const { return counters_; }

  // The sender task's step: run the current state once and take the transition it asks for.
  void executeCurrentState(Delivery& delivery);
  std::shared_ptr<BeaconState> getCurrentState() const;
  void setNextState(std::shared_ptr<BeaconState> state) { nextState_ = std::move(state); }
  std::shared_ptr<BeaconState> getNextState() const { return nextState_; }

  // Asks the states to flush and stop: ends a pause at once and cancels a status or new-session
  // request in flight. A beacon post in flight goes on, so that it can still deliver.
  void RequestShutdown();
  // Cancels the beacon post in flight and every later one: the flush then gives up at once.
  void CancelDeliveries();
  // The time by which the flush stops posting, so that what is left can still be written to the
  // spool; none until a stop sets it.
  void SetPostDeadline(logging::Time deadline);
  std::optional<logging::Time> PostDeadline() const;
  bool AreDeliveriesCancelled() const { return deliveries_->IsCancelled(); }

  // Sessions. A listed session that finishes ends a wait for work.
  void AddSession(const std::shared_ptr<Session>& session);
  void RemoveSession(const std::shared_ptr<Session>& session);
  std::vector<std::shared_ptr<Session>> getAllNotConfiguredSessions() const;
  std::vector<std::shared_ptr<Session>> getAllOpenAndConfiguredSessions() const;
  std::vector<std::shared_ptr<Session>> getAllFinishedAndConfiguredSessions() const;
  std::vector<std::shared_ptr<Session>> getAllSessions() const;
  size_t getSessionCount() const;

  // Server answers. An answer that asks to try again later (no answer, 5xx, 429) changes
  // nothing, nor does an accepted one whose body was too long to read: the states pause instead.
  void handleStatusResponse(const StatusResponse& response);
  ResponseAttributes updateFrom(const StatusResponse& response);
  // Drops the cached records of every listed session, counted under `reason`, and unlists the
  // finished ones.
  void clearAllSessionData(DropReason reason);
  // Capture off in the current configuration and for every listed session.
  void disableCapture();
  void disableCaptureAndClear();
  // Drops `session`'s cached records, counted under `reason`.
  void dropSessionData(Session& session, DropReason reason);
  bool isCaptureOn() const;
  std::chrono::nanoseconds GetSendInterval() const;
  std::shared_ptr<ServerConfiguration> GetLastServerConfiguration() const;
  ResponseAttributes GetLastResponseAttributes() const;

  // Initialisation: released once by the init state, whatever its outcome.
  void setInitCompleted(bool success);
  bool isInitCompleted() const;
  bool isInitOk() const { return initOk_.load(); }
  // Waits until initialisation is over; returns whether it succeeded.
  bool WaitForInit();
  // As WaitForInit, for at most `timeout` of the context's clock; logs the time-out.
  bool WaitForInitTimeout(std::chrono::nanoseconds timeout);

  // Times of the sender task (only it reads and writes them). The open sessions' next round is
  // a send interval after lastOpenSessionSent; after the backend took data again it may lie
  // ahead (see DeliveryOptions::resumeSpreadIntervals).
  logging::Time lastOpenSessionSent;
  logging::Time lastStatusCheck;

 private:
  // The listed sessions whose state passes `keep`, in the order they were added.
  std::vector<std::shared_ptr<Session>> sessionsWhere(
      const std::function<bool(const SessionState&)>& keep) const;
  // Capture on or off for every listed session that the server configured. Unconfigured ones
  // wait for their new-session answer; one that used up its budget stays off.
  void setCaptureOfConfiguredSessions(bool on);

  const std::shared_ptr<logging::Logger> log_;
  logging::Clock& clock_;
  const std::shared_ptr<transport::Transport> transport_;
  const std::shared_ptr<SendingCounters> counters_;
  const std::shared_ptr<transport::Cancellation> settingsRequests_ =
      std::make_shared<transport::Cancellation>();
  const std::shared_ptr<transport::Cancellation> deliveries_ =
      std::make_shared<transport::Cancellation>();

  mutable utils::SharedMutex mutex_;
  std::shared_ptr<ServerConfiguration> serverConfiguration_;
  ResponseAttributes lastResponseAttributes_;
  const std::shared_ptr<HttpClientConfiguration> httpClientConfiguration_;
  std::vector<std::shared_ptr<Session>> sessions_;

  std::atomic<bool> shutdown_{false};
  mutable std::mutex deadlineMutex_;
  std::optional<logging::Time> postDeadline_;
  // What the sender task waits on. Shared with the listed sessions, which may outlive the context.
  struct Wakeup {
    std::mutex mutex;
    std::condition_variable cv;
    bool work = false;  // signalled since the last wait for work
    void Signal();
  };
  const std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();

  mutable std::mutex initMutex_;
  std::condition_variable initCv_;
  bool initDone_ = false;
  std::atomic<bool> initOk_{false};

  mutable std::mutex stateMutex_;  // currentState_ is read by other threads for log entries
  std::shared_ptr<BeaconState> currentState_;
  std::shared_ptr<BeaconState> nextState_;

  const std::shared_ptr<providers::RandomNumberGenerator> random_;
};

}  // namespace orvane::core
