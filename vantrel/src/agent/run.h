#pragma once

#include "agent/event_reporter.h"
#include "agent/flags.h"
#include "agent/stop_requests.h"
#include "agent/vantrel.h"
#include "platform/service.h"

namespace vantrel::agent {

// The service's name and the one the Service Control Manager shows.
inline constexpr const char* kServiceName = "vantrel";

// The process's life once its flags are read: as the service "vantrel" when the Service Control
// Manager started it, otherwise as a console program that stops on SIGINT, SIGTERM and SIGHUP
// (POSIX) or on Ctrl-C, Ctrl-Break and the closing of its console (Windows). Returns the exit
// status.
int Run(Mode mode);

// One run of the agent in `mode`: start-up on a thread of its own, the first stop request,
// whenever it comes, and the orderly stop, which a repeated request hurries. `service` is the
// Service Control Manager's side when running as a service. Returns the stop's exit status;
// fatal start-up errors end the process through the options' exit. `events`, when given, hears
// of the start-up's end and of the stop.
int RunAgent(Vantrel& agent, Mode mode, StopRequests& stops,
             platform::ServiceStatus* service = nullptr, EventReporter* events = nullptr);

}  // namespace vantrel::agent
