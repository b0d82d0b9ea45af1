/*
 * Prints the details through the configured querier, first creating and keeping a WMI one if none
 * is set.
 */
#include "agent/details.h"
#include "agent/vantrel.h"
#include "wmi/wmi.h"

namespace vantrel::agent {

void Vantrel::printDetails() {
  if (!options_.querier) options_.querier = std::make_shared<wmi::WMI>(*log);
  PrintDetails(*options_.querier, *log, options_.directory / "config");
}

}  // namespace vantrel::agent
