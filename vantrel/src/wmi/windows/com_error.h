#pragma once

#include <windows.h>

#include <string_view>

#include "common/expected.h"

namespace vantrel::wmi::windows {

// The error of a failed COM or WMI call, with WMI's own text for its codes (the system's message
// table has none for them): "ExecQuery failed with 0x80041017: Invalid query".
Error HresultError(std::string_view call, HRESULT hr);

}  // namespace vantrel::wmi::windows
