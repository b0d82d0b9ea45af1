#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "configuration/http_client_configuration.h"
#include "configuration/server_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "protocol/response_attributes.h"
#include "protocol/status_response.h"
#include "sending/beacon_state.h"
#include "sending/http_client_context.h"
#include "session/session.h"
#include "transport/transport.h"
#include "utils/shared_mutex.h"

namespace orvane::core {

// Longest pause between capture-on rounds that got no answer from the server.
inline constexpr std::chrono::nanoseconds MAX_NO_ANSWER_BACKOFF = std::chrono::minutes(2);

// The state of the beacon sender: the server configuration in force, the merged response
// attributes, the sessions with data to send, the current sending state, and the flags through
// which the SDK waits for initialisation and stops the sender. The getters take the lock shared,
// the changes exclusively; the lock is never held while calling out, except into a session's
// cache entry and state (clearAllSessionData), which never call back.
class BeaconSendingContext final : public HttpClientContext {
 public:
  // `transport` replaces the process's shared transport for every request when set (tests).
  BeaconSendingContext(std::shared_ptr<logging::Logger> log,
                       std::shared_ptr<HttpClientConfiguration> httpClientConfiguration,
                       logging::Clock& clock,
                       std::shared_ptr<transport::Transport> transport = nullptr);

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
  // Ends early when shutdown is requested, so that stopping never waits out a pause.
  void Sleep(std::chrono::nanoseconds d) override;

  // The sender task's step: run the current state once and take the transition it asks for.
  void executeCurrentState();
  std::shared_ptr<BeaconState> getCurrentState() const;
  void setNextState(std::shared_ptr<BeaconState> state) { nextState_ = std::move(state); }
  std::shared_ptr<BeaconState> getNextState() const { return nextState_; }

  void RequestShutdown();

  // Sessions.
  void AddSession(const std::shared_ptr<Session>& session);
  void RemoveSession(const std::shared_ptr<Session>& session);
  std::vector<std::shared_ptr<Session>> getAllNotConfiguredSessions() const;
  std::vector<std::shared_ptr<Session>> getAllOpenAndConfiguredSessions() const;
  std::vector<std::shared_ptr<Session>> getAllFinishedAndConfiguredSessions() const;
  size_t getSessionCount() const;

  // Server answers.
  void handleStatusResponse(const StatusResponse& response);
  ResponseAttributes updateFrom(const StatusResponse& response);
  void clearAllSessionData();
  void disableCapture();
  void disableCaptureAndClear();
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

  // Times of the sender task (only it reads and writes them).
  logging::Time lastOpenSessionSent;
  logging::Time lastStatusCheck;

  // Pause before the next capture-on round: grows while rounds get no answer, back to none at
  // the first answer.
  std::chrono::nanoseconds noAnswerBackoff() const { return noAnswerBackoff_; }
  void onRoundWithoutAnswer();
  void onAnswer() { noAnswerBackoff_ = std::chrono::nanoseconds::zero(); }

 private:
  // The listed sessions whose state passes `keep`, in the order they were added.
  std::vector<std::shared_ptr<Session>> sessionsWhere(
      const std::function<bool(const SessionState&)>& keep) const;

  const std::shared_ptr<logging::Logger> log_;
  logging::Clock& clock_;
  const std::shared_ptr<transport::Transport> transport_;

  mutable utils::SharedMutex mutex_;
  std::shared_ptr<ServerConfiguration> serverConfiguration_;
  ResponseAttributes lastResponseAttributes_;
  const std::shared_ptr<HttpClientConfiguration> httpClientConfiguration_;
  std::vector<std::shared_ptr<Session>> sessions_;

  std::atomic<bool> shutdown_{false};
  std::mutex sleepMutex_;
  std::condition_variable sleepCv_;

  mutable std::mutex initMutex_;
  std::condition_variable initCv_;
  bool initDone_ = false;
  std::atomic<bool> initOk_{false};

  mutable std::mutex stateMutex_;  // currentState_ is read by other threads for log entries
  std::shared_ptr<BeaconState> currentState_;
  std::shared_ptr<BeaconState> nextState_;

  std::chrono::nanoseconds noAnswerBackoff_{0};
};

}  // namespace orvane::core
