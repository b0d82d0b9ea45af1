#pragma once

#include <string>
#include <vector>

#include "common/expected.h"
#include "models/generic_instance.h"

namespace vantrel::wmi {

using Instances = std::vector<models::GenericInstancePtr>;

// The two entry points through which the agent reads WMI. `WMI` binds them to COM on Windows
// and to the fixture tree elsewhere; tests put doubles behind them.
class Querier {
 public:
  virtual ~Querier() = default;

  // For a thread on which COM is not yet initialised: initialises and uninitialises it.
  virtual Expected<Instances> Query(const std::string& ns, const std::string& query) = 0;
  // For a thread that has initialised COM and stays the same thread for the whole call.
  virtual Expected<Instances> QueryOpenedSession(const std::string& ns,
                                                 const std::string& query) = 0;
};

}  // namespace vantrel::wmi
