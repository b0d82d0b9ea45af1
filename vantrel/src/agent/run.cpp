#include "agent/run.h"

#include <chrono>
#include <string>

#include "platform/stop_signals.h"

namespace vantrel::agent {

int RunAgent(Vantrel& agent, Mode mode, StopRequests& stops, platform::ServiceStatus* service) {
  agent.Start(mode);
  stops.SetRepeatHandler([&agent](const std::string& reason) { agent.Hurry(reason); });
  // Start-up goes on by itself; a service takes stop requests from now on, like a console.
  if (service != nullptr) service->Running();
  return agent.Shutdown(stops.Wait());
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
    Vantrel::Options options;
    options.exit = [&status](int code) { status.Stopped(code); };
    options.standardErrorToLog = true;
    auto* agent = new Vantrel(std::move(options));
    return RunAgent(*agent, mode, *stops, &status);
  };
  int status = 0;
  if (platform::RunAsService(service, status)) return status;

  platform::OnStopSignal([](const char* reason) { stops->Request(reason); });
  auto* agent = new Vantrel();
  return RunAgent(*agent, mode, *stops);
}

}  // namespace vantrel::agent
