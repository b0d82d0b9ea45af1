#include "logging/thread_name.h"

#include <windows.h>

#include "logging/windows_text.h"

namespace logging {
namespace {

using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Looked up at run time, not linked: Windows before 10 1607 (Server 2016) has neither, and the
// agent must still start there.
template <typename Function>
Function Kernel32Function(const char* name) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  // The documented way from GetProcAddress's FARPROC to the function's own type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

}  // namespace

void SetCurrentThreadName(std::string_view name) {
  static const auto set = Kernel32Function<SetThreadDescriptionFunction>("SetThreadDescription");
  if (set == nullptr) return;
  set(GetCurrentThread(), Widen(name.substr(0, MAX_THREAD_NAME)).c_str());
}

std::string CurrentThreadName() {
  static const auto get = Kernel32Function<GetThreadDescriptionFunction>("GetThreadDescription");
  if (get == nullptr) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || text == nullptr) return {};
  std::string name = Narrow(text);
  LocalFree(text);
  return name;
}

}  // namespace logging
