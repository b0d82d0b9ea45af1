#include "agent/vantrel.h"

namespace vantrel::agent {

// The system details report (namespaces, VDA parameters, config/vda.json) is written here; it
// does nothing until that report lands.
void Vantrel::printDetails() {}

}  // namespace vantrel::agent
