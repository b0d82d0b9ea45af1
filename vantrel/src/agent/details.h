#pragma once

#include <filesystem>

#include "logging/logger.h"
#include "wmi/querier.h"

namespace vantrel::agent {

// The system details report of start-up: logs the number of processors, the WMI namespaces
// under root and under a Citrix namespace, and the Citrix VDA parameters, and saves the VDA
// parameters as vda.json in `configDir`. Every failure is logged; nothing stops the agent.
// Uses the `Query` entry point, so the calling thread needs no COM of its own.
void PrintDetails(wmi::Querier& wmi, logging::Logger& log, const std::filesystem::path& configDir);

}  // namespace vantrel::agent
