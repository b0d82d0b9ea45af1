#pragma once

#include <string_view>
#include <vector>

namespace vantrel::agent {

// Which of the two handler functions receives a watcher's events.
enum class HandlerKind { Orvane, Logging };

// One row of a mode's watcher table.
struct WatcherRow {
  std::string_view Namespace;
  std::string_view Class;
  HandlerKind Handler;
  // The property that names an instance's Citrix session: the watchers' memory keeps it, so that
  // the deletion of an instance that vanished while the agent was down can end its session.
  std::string_view SessionProperty = {};
};

// Normal and demo mode, in start-up order.
const std::vector<WatcherRow>& NormalRows();
// Log-only mode, in start-up order; every row only logs.
const std::vector<WatcherRow>& LogOnlyRows();

}  // namespace vantrel::agent
