#pragma once

#include "logging/windows_text.h"

// Text at the boundary of the Windows API, which speaks UTF-16, and the system's error texts:
// the logger's, which the whole agent shares.
namespace vantrel::platform {

using logging::Narrow;
using logging::SystemErrorText;
using logging::Widen;

}  // namespace vantrel::platform
