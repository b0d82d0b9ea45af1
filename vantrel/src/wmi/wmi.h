#pragma once

#include <string>

#include "logging/logger.h"
#include "wmi/querier.h"

namespace vantrel::wmi {

// The platform's WMI: COM on Windows, the fixture tree elsewhere. It holds no connection; every
// query connects afresh.
class WMI final : public Querier {
 public:
  explicit WMI(logging::Logger& log) : Log(log) {}

  Expected<Instances> Query(const std::string& ns, const std::string& query) override;
  Expected<Instances> QueryOpenedSession(const std::string& ns, const std::string& query) override;

  logging::Logger& Log;
};

}  // namespace vantrel::wmi
