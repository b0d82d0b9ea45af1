#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "configuration/server_configuration.h"
#include "logging/logger.h"
#include "logging/time.h"
#include "objects/child_list.h"
#include "objects/orvane_composite.h"
#include "objects/orvane_object.h"
#include "orvane/session.h"
#include "protocol/beacon.h"
#include "session/session_state.h"

namespace orvane::core {

// New-session requests the sender may make for one session.
inline constexpr int MAX_NEW_SESSION_REQUESTS = 4;

// One monitored visit (or one part of a visit that its proxy split). Owns the beacon that
// records it; writes the session start record when made and, when ended through End or close,
// a session end record. The sender asks its state what to do with it.
class Session final : public orvane::Session,
                      public OrvaneObject,
                      public CompositeBase,
                      public std::enable_shared_from_this<Session> {
 public:
  // Writes the session start record. The start time is the beacon's; `timestamp` is not used
  // otherwise. `parent` (the session proxy) may be empty.
  static std::shared_ptr<Session> NewSession(std::shared_ptr<logging::Logger> log,
                                             const std::shared_ptr<OrvaneComposite>& parent,
                                             std::shared_ptr<Beacon> beacon,
                                             logging::Time timestamp);

  // Use NewSession.
  Session(std::shared_ptr<logging::Logger> log, const std::shared_ptr<OrvaneComposite>& parent,
          std::shared_ptr<Beacon> beacon);

  // Public interface.
  void End() override;
  void EndAt(logging::Time timestamp) override;
  std::shared_ptr<orvane::Action> EnterAction(const std::string& actionName) override;
  std::shared_ptr<orvane::Action> EnterActionAt(const std::string& actionName,
                                                logging::Time timestamp) override;
  void IdentifyUser(const std::string& userTag) override;
  void IdentifyUserAt(const std::string& userTag, logging::Time timestamp) override;
  void ReportCrash(const std::string& errorName, const std::string& reason,
                   const std::string& stacktrace) override;
  void ReportCrashAt(const std::string& errorName, const std::string& reason,
                     const std::string& stacktrace, logging::Time timestamp) override;
  // "Session(%d)" with the beacon's session number.
  std::string String() override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string& url) override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string& url,
                                                              logging::Time timestamp) override;

  // What a finishing proxy (or the sender's flush) does: end with a session end record.
  void close() override;
  void closeAt(logging::Time timestamp) override;

  int32_t getActionID() override { return DEFAULT_ACTION_ID; }
  // Drops the child; ends the session (without an end record) when ending was tried while
  // children were open and this was the last one.
  void onChildClosed(const std::shared_ptr<OrvaneObject>& child) override;

  // Ends the session once: closes the open children at `timestamp`, writes the session end
  // record if `sendEvent`, marks the session finished and reports to the parent.
  void endWithEvent(bool sendEvent, logging::Time timestamp);
  // Ends the session now if it has no open children and returns true; otherwise remembers the
  // attempt (the session then ends when its last child closes) and returns false. True at once
  // for a configured, finished session.
  bool tryEnd();
  // Configured and the beacon's data-capturing gate is open.
  bool isDataSendingAllowed();

  // Called once the session has finished, on the thread that ended it; at once when it has
  // finished already. The sender lists the session with one, to send it without waiting for its
  // next round of open sessions.
  void setFinishedListener(std::function<void()> listener);

  // Set by the session watchdog when it queues the session for closing; zero otherwise.
  logging::Time getSplitByEventsGracePeriodEndTime() const;
  void setSplitByEventsGracePeriodEndTime(logging::Time timestamp);

  // What the beacon sender uses.
  SessionState& State() { return state_; }
  const SessionState& State() const { return state_; }
  const std::shared_ptr<Beacon>& beacon() const { return beacon_; }
  bool isEmpty() const { return beacon_->IsEmpty(); }
  // Returns the number of records dropped.
  int clearCapturedData() { return beacon_->ClearData(); }
  bool canSendNewSessionRequest() const { return remainingRequests_.load() > 0; }
  int getRemainingRequests() const { return remainingRequests_.load(); }
  // After a failed new-session request.
  void decreaseNumRemainingSessionRequests() { remainingRequests_.fetch_sub(1); }
  void enableCapture() { beacon_->EnableCapture(); }
  void disableCapture() { beacon_->DisableCapture(); }
  // Both ignore a null configuration.
  void initializeServerConfiguration(std::shared_ptr<ServerConfiguration> configuration) {
    beacon_->InitializeServerConfiguration(std::move(configuration));
  }
  void updateServerConfiguration(std::shared_ptr<ServerConfiguration> configuration) {
    beacon_->UpdateServerConfiguration(std::move(configuration));
  }

 private:
  logging::Time now() const { return beacon_->clock().Now(); }

  const std::shared_ptr<logging::Logger> log_;
  // Guards the parent (cleared once reported to) and the finished listener.
  std::mutex parentMutex_;
  std::weak_ptr<OrvaneComposite> parent_;
  std::function<void()> finishedListener_;
  const std::shared_ptr<Beacon> beacon_;
  SessionState state_;
  std::atomic<int> remainingRequests_{MAX_NEW_SESSION_REQUESTS};
  mutable std::mutex gracePeriodMutex_;
  logging::Time splitByEventsGracePeriodEndTime_;
};

}  // namespace orvane::core
