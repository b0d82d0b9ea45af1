#include "logging/standard_error.h"

#include <cstdio>
#include <memory>

#include "logging/stream_writer.h"
#include "logging/text_logger.h"

namespace logging {

Logger& StandardError() {
  // Never destroyed: tasks that are never joined may still log while the process ends.
  static TextLogger* const logger =
      new TextLogger(std::make_shared<StreamWriter>(stderr), Clock::System(), Level::Info);
  return *logger;
}

}  // namespace logging
