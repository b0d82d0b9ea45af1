/*
 * Fetches the system's message for an error code as narrow text without trailing spaces or line
 * breaks, or empty when there is none.
 */
#include "wmi/windows/wide_text.h"

#include <memory>

namespace vantrel::wmi::windows {

std::string SystemMessage(DWORD code) {
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // Takes ownership before the check below, so the system-allocated buffer is freed on each
  // return.
  const std::unique_ptr<WCHAR, decltype(&LocalFree)> owned(buffer, &LocalFree);
  if (length == 0 || buffer == nullptr) return {};
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  return Narrow(text);
}

}  // namespace vantrel::wmi::windows
