/*
 * Two fixed tables pair each watched WMI class with its namespace and with the kind of handler
 * that gets its events. Each table is a function-local static, built thread-safely at the first
 * call and handed out by const reference, so callers share one copy and need no lock to read it.
 */
#include "agent/watcher_rows.h"

namespace vantrel::agent {
namespace {
constexpr std::string_view kEuem = "root/citrix/euem";
constexpr std::string_view kHdx = "root/citrix/hdx";
// The session property of the Euem classes and of Citrix_Sessions alike.
constexpr std::string_view kSessionID = "SessionID";
}  // namespace

const std::vector<WatcherRow>& NormalRows() {
  static const std::vector<WatcherRow> rows = {
      {kEuem, "Citrix_Euem_ClientConnect", HandlerKind::Orvane, kSessionID},
      {kEuem, "Citrix_Euem_ClientStartup", HandlerKind::Orvane, kSessionID},
      {kEuem, "Citrix_Euem_RoundTrip", HandlerKind::Orvane, kSessionID},
      {kEuem, "Citrix_Euem_ServerStartup", HandlerKind::Orvane, kSessionID},
      {kHdx, "Citrix_Sessions", HandlerKind::Orvane, kSessionID},
      {kEuem, "Citrix_Euem_ClientDisconnect", HandlerKind::Orvane, kSessionID},
      {kEuem, "Citrix_Euem_SessionTerminate", HandlerKind::Logging, kSessionID},
  };
  return rows;
}

const std::vector<WatcherRow>& LogOnlyRows() {
  // These rows leave SessionProperty at its empty default: they only log, so no session is opened
  // here that a later deletion would have to end.
  static const std::vector<WatcherRow> rows = {
      {kHdx, "Citrix_Sessions", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_ClientConnect", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_ClientStartup", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_RoundTrip", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_ServerStartup", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_ClientDisconnect", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_ApplicationLaunch", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_AutoReconnect", HandlerKind::Logging},
      {kEuem, "Citrix_Euem_Updated", HandlerKind::Logging},
  };
  return rows;
}

}  // namespace vantrel::agent
