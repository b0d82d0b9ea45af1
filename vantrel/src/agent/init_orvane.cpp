#include "agent/vantrel.h"

namespace vantrel::agent {

// Builds the SDK and connects it to the configured or discovered endpoint; does nothing until
// the SDK connection lands.
void Vantrel::initOrvane() {}

}  // namespace vantrel::agent
