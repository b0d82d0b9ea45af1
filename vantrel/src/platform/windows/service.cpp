#include "platform/service.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "logging/thread_name.h"
#include "platform/windows/wide_text.h"

namespace vantrel::platform {
namespace {

using std::chrono::milliseconds;

// How long the Service Control Manager waits for the next sign of life while the service starts
// or stops, and how often the service gives one while the step is under way. The service is
// reported running as soon as it can take a stop request, before start-up steps that may wait on
// the network; at most kStartTicking of signs of life are given until then, after which the
// manager's own patience decides.
constexpr DWORD kStartWaitHint = 30000;
constexpr milliseconds kTick{2000};
constexpr milliseconds kStartTicking{120000};
// What the stop is given beyond its own bound before the manager stops waiting.
constexpr milliseconds kStopMargin{5000};

// Tells the Service Control Manager the service's state, and keeps telling it while a start or
// a stop is pending, so that it does not take a slow step for a hung service.
class Reporter final : public ServiceStatus {
 public:
  Reporter(SERVICE_STATUS_HANDLE handle, milliseconds stopBound)
      : handle_(handle), stopBound_(stopBound) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    std::lock_guard lock(mutex_);
    setLocked(SERVICE_START_PENDING, 0, kStartWaitHint, kStartTicking);
    ticker_ = logging::StartThread("svc-status", [this] { tick(); });
  }
  ~Reporter() override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    ticker_.join();
  }
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void Running() override {
    std::lock_guard lock(mutex_);
    if (status_.dwCurrentState != SERVICE_START_PENDING) return;
    setLocked(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN, 0,
              milliseconds(0));
  }

  // A stop or pre-shutdown request arrived. Returns false when the service was not running.
  bool StopRequested() {
    std::lock_guard lock(mutex_);
    if (status_.dwCurrentState != SERVICE_RUNNING) return false;
    setLocked(SERVICE_STOP_PENDING, 0, static_cast<DWORD>((stopBound_ + kStopMargin).count()),
              stopBound_);
    return true;
  }

  void Stopped(int exitStatus) override {
    std::lock_guard lock(mutex_);
    if (status_.dwCurrentState == SERVICE_STOPPED) return;
    status_.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
    setLocked(SERVICE_STOPPED, 0, 0, milliseconds(0));
  }

  void Interrogate() {
    std::lock_guard lock(mutex_);
    SetServiceStatus(handle_, &status_);
  }

 private:
  void setLocked(DWORD state, DWORD accepted, DWORD waitHint, milliseconds ticking) {
    status_.dwCurrentState = state;
    status_.dwControlsAccepted = accepted;
    status_.dwWaitHint = waitHint;
    status_.dwCheckPoint = waitHint == 0 ? 0 : ++checkpoint_;
    tickUntil_ = std::chrono::steady_clock::now() + ticking;
    SetServiceStatus(handle_, &status_);
    changed_.notify_all();
  }

  void tick() {
    std::unique_lock lock(mutex_);
    while (!ended_) {
      changed_.wait_for(lock, kTick);
      const bool pending = status_.dwCurrentState == SERVICE_START_PENDING ||
                           status_.dwCurrentState == SERVICE_STOP_PENDING;
      if (!ended_ && pending && std::chrono::steady_clock::now() < tickUntil_) {
        status_.dwCheckPoint = ++checkpoint_;
        SetServiceStatus(handle_, &status_);
      }
    }
  }

  const SERVICE_STATUS_HANDLE handle_;
  const milliseconds stopBound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  SERVICE_STATUS status_{};
  DWORD checkpoint_ = 0;
  std::chrono::steady_clock::time_point tickUntil_;
  bool ended_ = false;
  std::thread ticker_;
};

// What ServiceMain and the control handler share; the dispatcher gives them no argument of
// our own but the handler's context.
struct Context {
  const Service* service = nullptr;
  std::wstring name;
  int exitStatus = 0;
  std::mutex mutex;  // guards reporter against the control handler
  Reporter* reporter = nullptr;
};

Context* context = nullptr;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* data) {
  auto& c = *static_cast<Context*>(data);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_PRESHUTDOWN: {
      bool first = false;
      {
        std::lock_guard lock(c.mutex);
        if (c.reporter != nullptr) first = c.reporter->StopRequested();
      }
      if (first)
        c.service->onStop(control == SERVICE_CONTROL_STOP ? "service stop" : "pre-shutdown");
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard lock(c.mutex);
      if (c.reporter != nullptr) c.reporter->Interrogate();
      return NO_ERROR;
    }
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  Context& c = *context;
  // The name the service was installed under comes first; it need not be the usual one.
  const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(
      argc > 0 && argv[0] != nullptr ? argv[0] : c.name.c_str(), OnControl, &c);
  if (handle == nullptr) {
    c.exitStatus = 1;
    return;
  }
  Reporter reporter(handle, c.service->stopBound);
  {
    std::lock_guard lock(c.mutex);
    c.reporter = &reporter;
  }
  c.exitStatus = c.service->body(reporter);
  reporter.Stopped(c.exitStatus);
  std::lock_guard lock(c.mutex);
  c.reporter = nullptr;
}

// Whether the Service Control Manager (services.exe) started this process. The dispatcher's
// answer alone is the documented test, but under Wine a console program that asks it waits for
// a pipe and may even take over the start of another service; .NET's and Go's service libraries
// look at the parent process the same way. When the answer cannot be had, the dispatcher decides.
bool StartedByServiceManager() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return true;
  struct Process {
    DWORD parent;
    std::wstring image;
  };
  std::unordered_map<DWORD, Process> processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    processes[entry.th32ProcessID] = Process{entry.th32ParentProcessID, entry.szExeFile};
  }
  CloseHandle(snapshot);
  const auto self = processes.find(GetCurrentProcessId());
  if (self == processes.end()) return true;
  const auto parent = processes.find(self->second.parent);
  if (parent == processes.end()) return false;
  std::wstring image = parent->second.image;
  if (const size_t slash = image.find_last_of(L"\\/"); slash != std::wstring::npos) {
    image.erase(0, slash + 1);
  }
  return _wcsicmp(image.c_str(), L"services.exe") == 0;
}

}  // namespace

bool RunAsService(const Service& service, int& exitStatus) {
  if (!StartedByServiceManager()) return false;
  // Lives for the rest of the process: the control handler may still be called while the
  // process ends.
  context = new Context();
  context->service = &service;
  context->name = Widen(service.name);
  SERVICE_TABLE_ENTRYW table[] = {{context->name.data(), ServiceMain}, {nullptr, nullptr}};
  // Fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process was started
  // from a console rather than by the Service Control Manager.
  if (!StartServiceCtrlDispatcherW(table)) return false;
  exitStatus = context->exitStatus;
  return true;
}

}  // namespace vantrel::platform
