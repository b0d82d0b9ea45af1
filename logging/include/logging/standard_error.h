#pragma once

#include "logging/logger.h"

namespace logging {

// The process-wide logger on standard error, at info level (debug and trace entries are
// dropped), in the same line layout as the log file. It lives until the process ends.
Logger& StandardError();

}  // namespace logging
