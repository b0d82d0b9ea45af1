// The production wiring of Registry, apart from the rest so that programs which inject their own
// reader and querier do not link the platform bindings.
#include "logging/standard_error.h"
#include "registry/registry.h"
#include "wmi/wmi.h"

namespace vantrel::registry {

Registry::Registry(logging::Logger& log)
    : Registry(log, NewPlatformRegistryReader(),
               // The query object's own messages go to standard error, not to the agent's log.
               [] { return std::make_unique<wmi::WMI>(logging::StandardError()); }) {}

}  // namespace vantrel::registry
