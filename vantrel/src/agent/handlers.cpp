/*
 * Splits each round of events between the two handlers by the class of the event's instance.
 * RouteRounds builds a lookup table once, and the returned closure owns it and the handlers; the
 * logger is held by reference and must outlive the closure.
 */
#include "agent/handlers.h"

#include <map>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "watch/watcher.h"

namespace vantrel::agent {

Handlers SdkHandlers(std::shared_ptr<citrix::Handler> handler) {
  return Handlers{
      [handler](std::vector<models::GenericEvent> events) { handler->HandleRound(events); },
      [handler](const models::GenericEvent& event) { return handler->LoggingHandler(event); },
      [handler] { return handler->LateEventsDropped(); }};
}

watch::RoundHandler RouteRounds(const std::vector<WatcherRow>& rows, Handlers handlers,
                                logging::Logger& log) {
  struct Route {
    HandlerKind kind;
    std::string watcher;  // the watcher as its worker's entries show it
  };
  std::map<std::string, Route, std::less<>> routes;
  for (const WatcherRow& row : rows) {
    // emplace keeps the first row when two share a class; the namespace is not part of the key.
    routes.emplace(row.Class, Route{row.Handler, watch::WatcherName(row.Namespace, row.Class)});
  }
  return [routes = std::move(routes), handlers = std::move(handlers),
          &log](std::vector<models::GenericEvent> events) {
    std::vector<models::GenericEvent> recorded;
    for (models::GenericEvent& event : events) {
      const auto route = routes.find(event.TargetInstance->Class);
      if (route != routes.end() && route->second.kind == HandlerKind::Orvane) {
        // The event is moved from here, so it must not reach the logging branch below.
        recorded.push_back(std::move(event));
        continue;
      }
      // Events whose class has no row also come here: logged, not recorded.
      const Status status = handlers.LoggingHandler(event);
      if (!status.ok()) {
        log.Warn("Error handling event",
                 {{"watcher",
                   route != routes.end() ? route->second.watcher : event.TargetInstance->Class},
                  {"thread", platform::ThreadId()},
                  {"error", status.error().message}});
      }
    }
    if (!recorded.empty()) handlers.OrvaneHandler(std::move(recorded));
  };
}

}  // namespace vantrel::agent
