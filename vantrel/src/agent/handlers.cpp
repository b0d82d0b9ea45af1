#include "agent/handlers.h"

#include <map>
#include <string>
#include <utility>

namespace vantrel::agent {

Handlers SdkHandlers(std::shared_ptr<citrix::Handler> handler) {
  return Handlers{
      [handler](std::vector<models::GenericEvent> events) { handler->HandleRound(events); },
      [handler](const models::GenericEvent& event) { return handler->LoggingHandler(event); },
      [handler] { return handler->LateEventsDropped(); }};
}

watch::RoundHandler RouteRounds(const std::vector<WatcherRow>& rows, Handlers handlers,
                                logging::Logger& log) {
  std::map<std::string, HandlerKind, std::less<>> kinds;
  for (const WatcherRow& row : rows)
    kinds.emplace(row.Class, row.Handler);
  return [kinds = std::move(kinds), handlers = std::move(handlers),
          &log](std::vector<models::GenericEvent> events) {
    std::vector<models::GenericEvent> recorded;
    for (models::GenericEvent& event : events) {
      const auto kind = kinds.find(event.TargetInstance->Class);
      if (kind != kinds.end() && kind->second == HandlerKind::Orvane) {
        recorded.push_back(std::move(event));
        continue;
      }
      const Status status = handlers.LoggingHandler(event);
      if (!status.ok()) {
        log.Warn("Error handling event",
                 {{"Class", event.TargetInstance->Class}, {"error", status.error().message}});
      }
    }
    if (!recorded.empty()) handlers.OrvaneHandler(std::move(recorded));
  };
}

}  // namespace vantrel::agent
