#include "agent/handlers.h"

#include <string>

namespace vantrel::agent {
namespace {

watch::HandlerFunc LogEvents(logging::Logger& log, std::string method) {
  return [&log, method = std::move(method)](const models::GenericEvent& event) -> Status {
    log.Info("Received generic event",
             {{"method", method}, {"type", event.Type}, {"class", event.TargetInstance->Class}});
    return {};
  };
}

}  // namespace

Handlers StandInHandlers(logging::Logger& log) {
  return Handlers{LogEvents(log, "OrvaneHandler"), LogEvents(log, "LoggingHandler"), {}, {}};
}

Handlers SdkHandlers(std::shared_ptr<citrix::Handler> handler) {
  return Handlers{
      [handler](const models::GenericEvent& event) { return handler->OrvaneHandler(event); },
      [handler](const models::GenericEvent& event) { return handler->LoggingHandler(event); },
      [handler] { handler->WaitForTasks(); }, [handler] { return handler->LateEventsDropped(); }};
}

}  // namespace vantrel::agent
