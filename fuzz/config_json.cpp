// config.json as the agent reads it at start-up: decoded into the configuration record, dumped
// for the log, and its log level read. A parse error names the position only, never the text it
// stopped at (which may be the proxy password).

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "logging/logger.h"
#include "models/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const auto config = models::ParseConfig(fuzz::AsText(data, size));
  if (!config.ok()) {
    FUZZ_CHECK(config.error().message.find("last read") == std::string::npos);
    return 0;
  }
  const std::string dump = config->Dump();
  FUZZ_CHECK(dump.find("ProxyPassword:********") != std::string::npos);
  (void)logging::ParseLevel(config->LogLevel);
  return 0;
}
