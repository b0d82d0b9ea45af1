/*
 * Walks the calling thread's stack, up to 62 frames, and writes one line per return address. An
 * address inside a loaded module is given as file name plus offset from the module's base, which
 * stays the same wherever the module is loaded; other addresses stand alone.
 */
#include "agent/stack_trace.h"

#include <windows.h>

#include <fmt/format.h>

namespace vantrel::agent {

std::string StackTrace() {
  void* frames[62];
  // Skips this function's own frame.
  const USHORT count = RtlCaptureStackBackTrace(1, 62, frames, nullptr);
  std::string text;
  for (USHORT i = 0; i < count; ++i) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    // UNCHANGED_REFCOUNT takes no reference on the module, so no FreeLibrary call has to follow.
    const auto flags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (GetModuleHandleExW(flags, static_cast<LPCWSTR>(frames[i]), &module) &&
        GetModuleFileNameW(module, path, MAX_PATH) > 0) {
      const auto offset =
          static_cast<const char*>(frames[i]) - reinterpret_cast<const char*>(module);
      std::wstring wide(path);
      const size_t slash = wide.find_last_of(L"\\/");
      if (slash != std::wstring::npos) wide.erase(0, slash + 1);
      std::string name;
      for (wchar_t c : wide)
        name += c < 128 ? static_cast<char>(c) : '?';
      text += fmt::format("{}+0x{:x} [{}]\n", name, offset, frames[i]);
    } else {
      text += fmt::format("[{}]\n", frames[i]);
    }
  }
  return text;
}

}  // namespace vantrel::agent
