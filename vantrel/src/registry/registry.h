#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/expected.h"
#include "logging/logger.h"
#include "models/logon_timings.h"
#include "models/session.h"
#include "registry/registry_reader.h"
#include "wmi/querier.h"

namespace vantrel::registry {

// Per-session data that events do not carry: the session's registry values (client, user,
// published name, session key) and its logon-phase timings from WMI. Nothing is cached; every
// lookup reads afresh, and the object holds no mutable state, so handler tasks share it.
class Registry {
 public:
  // Makes the WMI query object for one lookup.
  using QuerierFactory = std::function<std::unique_ptr<wmi::Querier>()>;

  // The platform's registry, and WMI queries that log to standard error.
  explicit Registry(logging::Logger& log);
  // `reader` must outlive this object.
  Registry(logging::Logger& log, RegistryReader& reader, QuerierFactory makeQuerier);

  // Delegation target of the production constructor: owns the reader.
  Registry(logging::Logger& log, std::unique_ptr<RegistryReader> reader,
           QuerierFactory makeQuerier);

  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The values of SOFTWARE\Citrix\Ica\Session\<id>\Connection: SessionID plus ClientName,
  // ClientIP, PublishedName, Username and CtxSessionKey as far as they exist. The error is the
  // one opening the key gave.
  Expected<models::Session> GetSessionFromRegistry(int32_t sessionID) const;

  // The LogonTimings instance whose SessionId is the session's CtxSessionKey without braces.
  // Registry and WMI errors are passed on unchanged; no instance gives
  // "could not find LogonTiming for SessionID <id>".
  Expected<models::LogonTimings> GetLogonTimingForSessionID(int32_t sessionID) const;

  // The registry key path of a session.
  static std::string SessionKeyPath(int32_t sessionID);
  // The WQL query for the LogonTimings of a session key, the key as a quoted, escaped literal.
  static std::string LogonTimingsQuery(const std::string& sessionKey);

  logging::Logger& Log;

 private:
  std::unique_ptr<RegistryReader> ownedReader_;
  RegistryReader& reader_;
  QuerierFactory makeQuerier_;
};

}  // namespace vantrel::registry
