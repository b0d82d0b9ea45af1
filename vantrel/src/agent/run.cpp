#include "agent/run.h"

#include <chrono>
#include <string>

#include "logging/text_logger.h"
#include "platform/stop_signals.h"

namespace vantrel::agent {
namespace {

// Status of a process whose stop was cut short by a second request.
constexpr int kCutShort = 1;

}  // namespace

int RunAgent(Vantrel& agent, Mode mode, StopRequests& stops, platform::ServiceStatus* service) {
  // Until start-up is over the log may not exist yet.
  stops.SetRepeatHandler([](const std::string&) { logging::EndProcess(kCutShort); });
  switch (mode) {
    case Mode::LogOnly:
      agent.InitLogOnly();
      break;
    case Mode::Demo:
      agent.InitDemo();
      break;
    case Mode::Normal:
      agent.Init();
      break;
  }
  stops.SetRepeatHandler([&agent](const std::string& reason) {
    agent.log->Warn("Stopping at once", {{"reason", reason}});
    logging::EndProcess(kCutShort);
  });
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
