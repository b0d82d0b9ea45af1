#pragma once

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace vantrel::wmi::windows {

using platform::Narrow;
using platform::Widen;

// The system's message for a Win32 error code or HRESULT, without the trailing line break;
// empty when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace vantrel::wmi::windows
