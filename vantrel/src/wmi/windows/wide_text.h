#pragma once

#include "platform/windows/wide_text.h"

namespace vantrel::wmi::windows {

using platform::Narrow;
using platform::SystemErrorText;
using platform::Widen;

}  // namespace vantrel::wmi::windows
