#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Text at the boundary of the Windows API, which speaks UTF-16.
namespace vantrel::wmi::windows {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a Win32 error code or HRESULT, without the trailing line break;
// empty when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace vantrel::wmi::windows
