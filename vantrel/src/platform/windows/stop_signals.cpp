#include "platform/stop_signals.h"

#include <windows.h>

#include <utility>

namespace vantrel::platform {
namespace {

StopCallback* callback = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      (*callback)("Ctrl-C");
      return TRUE;
    case CTRL_BREAK_EVENT:
      (*callback)("Ctrl-Break");
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      (*callback)(event == CTRL_CLOSE_EVENT ? "console closed" : "system shutdown");
      // Returning would end the process at once; the stop ends it instead.
      Sleep(INFINITE);
      return TRUE;
    default:
      // CTRL_LOGOFF_EVENT: another user logs off; it concerns services only, and a service
      // hears of its own stop from the Service Control Manager.
      return FALSE;
  }
}

}  // namespace

void OnStopSignal(StopCallback request) {
  // Lives for the rest of the process: the system may call the handler until the very end.
  callback = new StopCallback(std::move(request));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace vantrel::platform
