// Prints what the Service Control Manager knows of one service, on one line, for the Windows
// test run (Wine's sc.exe has no query command):
//   state=RUNNING exit=0 specific=0 start=auto account=LocalSystem failure=restart/60000,...
//   reset=86400 preshutdown=20000 path="C:\Program Files\Vantrel\vantrel.exe"
// or "missing" when there is no such service.
//   service-state NAME [STATE SECONDS]   waits up to SECONDS for STATE (RUNNING, STOPPED, ...)
// Exit status: 0 when the service exists (and reached STATE), 1 otherwise, 2 for bad usage.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Owns a service manager or service handle. These are closed with CloseServiceHandle, not
// CloseHandle, and a null one from a failed open is left alone.
struct Handle {
  SC_HANDLE handle = nullptr;
  ~Handle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

// These words are also what the STATE argument is compared with, so changing one changes what
// callers have to pass.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

const char* StartName(DWORD start) {
  switch (start) {
    case SERVICE_AUTO_START:
      return "auto";
    case SERVICE_DEMAND_START:
      return "demand";
    case SERVICE_DISABLED:
      return "disabled";
    // Start types of drivers, boot and system, end up here.
    default:
      return "other";
  }
}

// Gives plain ASCII whatever the console's code page: each UTF-16 unit from 128 up becomes one
// '?', so "Café" gives "Caf?". A null pointer gives an empty string, which covers fields that the
// service manager leaves unset.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text)
    out += *text < 128 ? static_cast<char>(*text) : '?';
  return out;
}

// Reads one QueryServiceConfig2W record into a buffer of the size it asks for.
std::vector<BYTE> Config2(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  // This call is expected to fail; it is made for the size it stores in needed.
  QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> buffer(needed);
  // The record holds pointers into this same buffer, so callers must keep the vector for as long
  // as they read the record.
  if (!QueryServiceConfig2W(service, level, buffer.data(), needed, &needed)) return {};
  return buffer;
}

// Builds the line from separate queries. The state comes first because wmain compares the start of
// the line, and a configuration query that fails just leaves its fields out.
std::string Describe(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed)) {
    return "error=" + std::to_string(GetLastError());
  }
  std::string line = std::string("state=") + StateName(status.dwCurrentState) +
                     " exit=" + std::to_string(status.dwWin32ExitCode) +
                     " specific=" + std::to_string(status.dwServiceSpecificExitCode);

  std::string path;
  // Asks for the size first, as the record is followed by strings of varying length.
  QueryServiceConfigW(service, nullptr, 0, &needed);
  std::vector<BYTE> config(needed > 0 ? needed : 1);
  if (QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data()), needed,
                          &needed)) {
    const auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
    line += std::string(" start=") + StartName(c->dwStartType) +
            " account=" + Narrow(c->lpServiceStartName);
    // Last, as it may hold spaces.
    path = " path=" + Narrow(c->lpBinaryPathName);
  }

  const std::vector<BYTE> failure = Config2(service, SERVICE_CONFIG_FAILURE_ACTIONS);
  if (!failure.empty()) {
    const auto* f = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(failure.data());
    std::string actions;
    // Actions are joined in their order with the delay in milliseconds: a restart after 60000 and
    // then another kind after 0 give "restart/60000,other/0". No actions give "none".
    for (DWORD i = 0; i < f->cActions; ++i) {
      if (!actions.empty()) actions += ',';
      actions += f->lpsaActions[i].Type == SC_ACTION_RESTART ? "restart" : "other";
      actions += "/" + std::to_string(f->lpsaActions[i].Delay);
    }
    line += " failure=" + (actions.empty() ? std::string("none") : actions) +
            " reset=" + std::to_string(f->dwResetPeriod);
  }
  const std::vector<BYTE> preshutdown = Config2(service, SERVICE_CONFIG_PRESHUTDOWN_INFO);
  if (!preshutdown.empty()) {
    const auto* p = reinterpret_cast<const SERVICE_PRESHUTDOWN_INFO*>(preshutdown.data());
    line += " preshutdown=" + std::to_string(p->dwPreshutdownTimeout);
  }
  return line + path;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // STATE and SECONDS come together, so a single extra argument is bad usage.
  if (argc != 2 && argc != 4) {
    std::fputs("usage: service-state NAME [STATE SECONDS]\n", stderr);
    return 2;
  }
  Handle manager;
  manager.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager.handle == nullptr) {
    std::printf("error=%lu (OpenSCManager)\n", GetLastError());
    return 1;
  }
  const std::string want = argc == 4 ? Narrow(argv[2]) : "";
  // A steady clock keeps the wait right when the system time is changed. Without SECONDS the
  // deadline is now.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(argc == 4 ? _wtoi(argv[3]) : 0);
  for (;;) {
    Handle service;
    // Opened anew in each round, so a service that is created during the wait is found.
    service.handle =
        OpenServiceW(manager.handle, argv[1], SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    const std::string line = service.handle != nullptr ? Describe(service.handle) : "missing";
    // The space after the state makes the whole word count: "START" does not match
    // "state=START_PENDING ". The word MISSING waits for the service to be gone.
    const bool reached = want.empty() || line.rfind("state=" + want + " ", 0) == 0 ||
                         (want == "MISSING" && line == "missing");
    // Tested after the query, so even 0 seconds give one look at the service. The last line seen
    // is printed also when the time ran out.
    if (reached || std::chrono::steady_clock::now() >= deadline) {
      std::printf("%s\n", line.c_str());
      // Without a STATE to wait for, the first round ends here and the exit status tells whether
      // the service was found.
      if (want.empty()) return line == "missing" ? 1 : 0;
      return reached ? 0 : 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}
