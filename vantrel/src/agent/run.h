#pragma once

#include <functional>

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

// The options of an agent that tells `events` of its life: that it started, once start-up has
// succeeded; why start-up failed (the last severe log entry), after which `exit` gets the status
// before the process ends; and every sending summary. The messages meant for standard error go to
// the log, as a service has no standard error.
Vantrel::Options EventReportingOptions(EventReporter& events, std::function<void(int)> exit);

// One run of the agent in `mode`: start-up on a thread of its own, the first stop request,
// whenever it comes, and the orderly stop, which a repeated request hurries. `service` is the
// Service Control Manager's side when running as a service. Returns the stop's exit status;
// fatal start-up errors end the process through the options' exit. `events`, when given, hears
// of the stop.
int RunAgent(Vantrel& agent, Mode mode, StopRequests& stops,
             platform::ServiceStatus* service = nullptr, EventReporter* events = nullptr);

}  // namespace vantrel::agent
