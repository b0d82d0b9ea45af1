#include "agent/run.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/event_log.h"
#include "platform/stop_signals.h"

namespace vantrel::agent {

Vantrel::Options EventReportingOptions(EventReporter& events, std::function<void(int)> exit) {
  Vantrel::Options options;
  options.exit = [&events, exit = std::move(exit)](int status) {
    events.StartFailed(status);
    if (exit) exit(status);
  };
  options.standardErrorToLog = true;
  options.onSendingSummary = [&events](const orvane::SendingSummary& s) { events.Check(s); };
  options.watchLog = [&events](std::shared_ptr<logging::Writer> writer) {
    return events.Watch(std::move(writer));
  };
  options.onStarted = [&events] { events.Started(AgentVersion()); };
  return options;
}

int RunAgent(Vantrel& agent, Mode mode, StopRequests& stops, platform::ServiceStatus* service,
             EventReporter* events) {
  agent.Start(mode);
  stops.SetRepeatHandler([&agent](const std::string& reason) { agent.Hurry(reason); });
  // Start-up goes on by itself; a service takes stop requests from now on, like a console.
  if (service != nullptr) service->Running();
  const std::string reason = stops.Wait();
  const int status = agent.Shutdown(reason);
  if (events != nullptr) events->Stopped(reason);
  return status;
}

int Run(Mode mode) {
  // Both live for the rest of the process: the stop triggers and the agent's tasks use them
  // until it ends.
  static StopRequests* const stops = new StopRequests();

  platform::Service service;
  service.name = kServiceName;
  service.stopBound = std::chrono::duration_cast<std::chrono::milliseconds>(kStopBound);
  service.onStop = [](const char* reason) { stops->Request(reason, false); };
  service.body = [mode](platform::ServiceStatus& status) {
    // What service monitoring reads: the Windows Event Log.
    static EventReporter* const events =
        new EventReporter(platform::OpenEventSink("Vantrel"), logging::Clock::System());
    auto* agent =
        new Vantrel(EventReportingOptions(*events, [&status](int code) { status.Stopped(code); }));
    return RunAgent(*agent, mode, *stops, &status, events);
  };
  int status = 0;
  if (platform::RunAsService(service, status)) return status;

  platform::OnStopSignal([](const char* reason) { stops->Request(reason); });
  auto* agent = new Vantrel();
  return RunAgent(*agent, mode, *stops);
}

}  // namespace vantrel::agent
