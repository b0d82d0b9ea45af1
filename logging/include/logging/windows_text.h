#pragma once

// Windows only: text at the boundary of the Windows API, which speaks UTF-16, and the system's
// texts for its error codes. The one copy of each, for the logger and for every component above
// it.

#include <windows.h>

#include <string>
#include <string_view>

namespace logging {

// UTF-8 text as the UTF-16 that the Windows API takes.
inline std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (size <= 0) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

// UTF-16 text from the Windows API as UTF-8.
inline std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

// The system's text for a Win32 error code or an HRESULT, in UTF-8 and without the trailing line
// break; "error 0x0000abcd" when the system has none.
std::string SystemErrorText(DWORD code);

}  // namespace logging
