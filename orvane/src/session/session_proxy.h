#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "caching/beacon_cache.h"
#include "configuration/orvane_configuration.h"
#include "configuration/privacy_configuration.h"
#include "configuration/server_configuration.h"
#include "logging/clock.h"
#include "logging/logger.h"
#include "objects/child_list.h"
#include "objects/orvane_composite.h"
#include "objects/orvane_object.h"
#include "orvane/session.h"
#include "providers/random_number_generator.h"
#include "session/session.h"
#include "session/session_sender.h"
#include "session/session_watchdog.h"

namespace orvane::core {

// What a proxy needs from the SDK object that makes it.
struct SessionProxyDependencies {
  std::shared_ptr<logging::Logger> log;
  std::weak_ptr<OrvaneComposite> parent;
  std::shared_ptr<SessionSender> beaconSender;
  std::shared_ptr<SessionWatchdog> sessionWatchdog;
  std::shared_ptr<OrvaneConfiguration> orvaneConfiguration;
  std::shared_ptr<PrivacyConfiguration> privacyConfiguration;
  std::shared_ptr<BeaconCache> beaconCache;
  logging::Clock* clock = nullptr;
  std::shared_ptr<providers::RandomNumberGenerator> random;
};

// The session the SDK hands out: one visit as the caller sees it. Forwards every call to its
// current session and cuts the visit into several sessions when the server asks for splits by
// event count, duration or idle time, and after a crash report.
//
// Two locks: `splitMutex_` makes a split decision and its split one step (and keeps EndAt from
// running meanwhile); `mutex_` guards the fields. Callbacks that a split causes
// (onChildClosed, onServerConfigurationUpdate) take only `mutex_`, and no lock is held while the
// proxy calls out, except `splitMutex_`.
class SessionProxy final : public orvane::Session,
                           public OrvaneObject,
                           public CompositeBase,
                           public std::enable_shared_from_this<SessionProxy> {
 public:
  // Creates the proxy and its first session.
  static std::shared_ptr<SessionProxy> NewSessionProxy(SessionProxyDependencies dependencies,
                                                       const std::string& clientIPAddress,
                                                       logging::Time timestamp);

  // Use NewSessionProxy.
  SessionProxy(SessionProxyDependencies dependencies, std::string clientIPAddress);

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
  std::string String() override { return "SessionProxy"; }
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequest(const std::string& url) override;
  std::shared_ptr<orvane::WebRequestTracer> TraceWebRequestAt(const std::string& url,
                                                              logging::Time timestamp) override;

  void close() override;
  void closeAt(logging::Time timestamp) override;
  int32_t getActionID() override { return DEFAULT_ACTION_ID; }
  void onChildClosed(const std::shared_ptr<OrvaneObject>& child) override;

  // Called by a session's beacon configuration whenever it gets a server configuration.
  void onServerConfigurationUpdate(const std::shared_ptr<ServerConfiguration>& configuration);
  // Called by the watchdog: splits when due. Returns the next split time, or the zero time when
  // no split by time applies or the proxy has ended.
  logging::Time splitSessionByTime();

  int32_t GetSessionSequenceNumber() const;
  std::shared_ptr<core::Session> getCurrentSession() const;
  int getTopLevelActionCount() const;
  logging::Time getLastInteractionTime() const;
  bool isFinished() const;

 private:
  logging::Time now() const { return clock_.Now(); }
  std::shared_ptr<core::Session> createSessionAt(logging::Time timestamp);
  void createAndAssignCurrentSession(std::shared_ptr<ServerConfiguration> initial,
                                     std::shared_ptr<ServerConfiguration> updated,
                                     logging::Time timestamp);
  void reTagCurrentSession();
  void closeOrEnqueueCurrentSessionForClosing();
  // With splitMutex_ held.
  std::shared_ptr<core::Session> getOrSplitCurrentSessionByEvents(logging::Time timestamp);
  void splitAndCreateNewInitialSession();
  logging::Time calculateNextSplitTime() const;
  static bool splitsByTime(const ServerConfiguration& configuration);

  const std::shared_ptr<logging::Logger> log_;
  const std::weak_ptr<OrvaneComposite> parent_;
  const std::shared_ptr<OrvaneConfiguration> orvaneConfiguration_;
  const std::shared_ptr<PrivacyConfiguration> privacyConfiguration_;
  const std::shared_ptr<SessionSender> beaconSender_;
  const std::shared_ptr<SessionWatchdog> sessionWatchdog_;
  const std::shared_ptr<BeaconCache> beaconCache_;
  logging::Clock& clock_;
  const std::shared_ptr<providers::RandomNumberGenerator> random_;
  const std::string clientIPAddress_;

  std::mutex splitMutex_;
  mutable std::mutex mutex_;
  std::shared_ptr<core::Session> currentSession_;
  int topLevelActionCount_ = 0;
  logging::Time lastInteractionTime_;
  std::shared_ptr<ServerConfiguration> serverConfiguration_;
  bool isFinished_ = false;
  std::string lastUserTag_;
  int64_t serverID_ = 0;
  int32_t sessionSequenceNumber_ = 0;
};

}  // namespace orvane::core
