#pragma once

#include <string>

#include "logging/clock.h"
#include "logging/time.h"
#include "models/generic_instance.h"

namespace vantrel::demo {

// A made-up Citrix_Euem_ClientStartup instance stamped with the clock's current time, for demo
// mode on machines without Citrix.
models::GenericInstancePtr CreateClientStartup(logging::Clock& clock);

// The WMI datetime text of `t` in local time: "YYYYMMDDhhmmss.uuuuuu", microseconds truncated,
// no zone suffix.
std::string WmiDateTime(const logging::Time& t);

}  // namespace vantrel::demo
