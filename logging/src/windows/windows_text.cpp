/*
 * Turns a Windows error code into one line of text, or a hexadecimal number when the system has no
 * message.
 */
#include "logging/windows_text.h"

#include <memory>

#include <fmt/format.h>

namespace logging {

std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocates the buffer, which LocalFree must release; after a failure it is still
  // null.
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(buffer, &LocalFree);
  std::wstring_view text;
  if (length > 0 && buffer != nullptr) text = std::wstring_view(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  // Code 5 without a message gives "error 0x00000005".
  if (text.empty()) return fmt::format("error 0x{:08x}", static_cast<unsigned>(code));
  return Narrow(text);
}

}  // namespace logging
