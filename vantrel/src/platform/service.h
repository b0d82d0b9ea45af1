#pragma once

#include <chrono>
#include <functional>
#include <string>

// Running as a system service; windows/ holds the Service Control Manager's side, posix/ says
// that there is none.
namespace vantrel::platform {

// What the service tells the Service Control Manager as it goes. Start-up is reported as
// pending from the moment the service is started until Running or Stopped.
class ServiceStatus {
 public:
  virtual ~ServiceStatus() = default;
  // The service now takes stop and pre-shutdown requests (its start-up may still be under way:
  // a stop ends it). From a stop request on, the stop is reported as pending, for at most the
  // service's stop bound.
  virtual void Running() = 0;
  // The service has ended: 0 for an orderly stop, otherwise the process's exit status, reported
  // as a service-specific exit code.
  virtual void Stopped(int exitStatus) = 0;
};

struct Service {
  std::string name;
  // On the Service Control Manager's thread, for a stop or pre-shutdown request, with a short
  // text naming it.
  std::function<void(const char* reason)> onStop;
  // The longest the stop takes once requested.
  std::chrono::milliseconds stopBound{0};
  // The service's life on its own thread: start-up, running until onStop, the stop. Returns the
  // exit status, which is reported as the service's exit code.
  std::function<int(ServiceStatus&)> body;
};

// When the Service Control Manager started this process: runs the service until it has
// stopped, sets `exitStatus`, and returns true. When the process was started any other way
// (from a console, and always where there is no such manager): returns false at once.
bool RunAsService(const Service& service, int& exitStatus);

}  // namespace vantrel::platform
