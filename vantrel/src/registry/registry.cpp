#include "registry/registry.h"

#include <string_view>

#include <fmt/format.h>

#include "utils/parser.h"

namespace vantrel::registry {
namespace {

constexpr std::string_view kMetricsNamespace = "root/citrix/Profiles/Metrics";

}  // namespace

Registry::Registry(logging::Logger& log, RegistryReader& reader, QuerierFactory makeQuerier)
    : Log(log), reader_(reader), makeQuerier_(std::move(makeQuerier)) {}

Registry::Registry(logging::Logger& log, std::unique_ptr<RegistryReader> reader,
                   QuerierFactory makeQuerier)
    : Log(log),
      ownedReader_(std::move(reader)),
      reader_(*ownedReader_),
      makeQuerier_(std::move(makeQuerier)) {}

std::string Registry::SessionKeyPath(int32_t sessionID) {
  return fmt::format("SOFTWARE\\Citrix\\Ica\\Session\\{}\\Connection", sessionID);
}

std::string Registry::LogonTimingsQuery(const std::string& sessionKey) {
  // The key comes from the registry: escape it so that it stays one literal.
  std::string literal;
  literal.reserve(sessionKey.size() + 2);
  for (char c : sessionKey) {
    if (c == '\\' || c == '\'') literal += '\\';
    literal += c;
  }
  return "SELECT * FROM LogonTimings WHERE SessionId = '" + literal + "'";
}

Expected<models::Session> Registry::GetSessionFromRegistry(int32_t sessionID) const {
  auto key = reader_.OpenKey(SessionKeyPath(sessionID));
  if (!key) return key.error();

  models::Session session;
  session.SessionID = sessionID;
  // A value that cannot be read leaves its field empty; that is not an error.
  auto read = [&](const char* name, std::string& field) {
    auto value = (*key)->ReadString(name);
    if (value) field = std::move(*value);
  };
  read("ClientName", session.ClientName);
  read("ClientAddress", session.ClientIP);
  read("PublishedName", session.PublishedName);
  read("UserName", session.Username);
  read("CtxSessionKey", session.CtxSessionKey);
  return session;  // the key closes as it goes out of scope
}

Expected<models::LogonTimings> Registry::GetLogonTimingForSessionID(int32_t sessionID) const {
  auto querier = makeQuerier_();

  auto session = GetSessionFromRegistry(sessionID);
  if (!session) return session.error();
  Log.Info("Found session in registry", {{"Session", session->CtxSessionKey}});

  // LogonTimings holds the key as a bare GUID, the registry in braces.
  std::string key;
  for (char c : session->CtxSessionKey) {
    if (c != '{' && c != '}') key += c;
  }

  auto instances = querier->Query(std::string(kMetricsNamespace), LogonTimingsQuery(key));
  if (!instances) return instances.error();
  if (instances->empty() || !instances->front()) {
    return Error{fmt::format("could not find LogonTiming for SessionID {}", sessionID)};
  }
  return utils::Parser(Log).ParseLogonTiming(*instances->front());
}

}  // namespace vantrel::registry
