/*
 * Copies argv past its first entry into strings, bytes unchanged.
 */
#include "platform/arguments.h"

namespace vantrel::platform {

std::vector<std::string> Arguments(int argc, char** argv) {
  // With argc 0, argv + 1 would lie beyond the end pointer argv + argc.
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace vantrel::platform
