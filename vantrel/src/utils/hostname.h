#pragma once

#include <string>

namespace vantrel::utils {

// The machine's host name as the operating system reports it, or "unknown".
std::string Hostname();

}  // namespace vantrel::utils
