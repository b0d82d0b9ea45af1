#pragma once

#include <string>

namespace vantrel::agent {

// The calling thread's stack, one frame per line, for the start-up fault report.
std::string StackTrace();

}  // namespace vantrel::agent
