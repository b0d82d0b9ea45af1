#pragma once

#include <string>

#include "logging/clock.h"
#include "logging/time.h"
#include "models/generic_instance.h"
#include "wmi/querier.h"

namespace vantrel::demo {

// A made-up Citrix_Euem_ClientStartup instance stamped with the clock's current time, for demo
// mode on machines without Citrix.
models::GenericInstancePtr CreateClientStartup(logging::Clock& clock);

// The WMI datetime text of `t` in local time: "YYYYMMDDhhmmss.uuuuuu", microseconds truncated,
// no zone suffix.
std::string WmiDateTime(const logging::Time& t);

// Demo mode's WMI: every query of Citrix_Euem_ClientStartup finds one made-up instance of the
// moment, every other query none. Never fails.
class DemoQuerier final : public wmi::Querier {
 public:
  explicit DemoQuerier(logging::Clock& clock) : clock_(clock) {}

  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    return QueryOpenedSession(ns, query);
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string& ns,
                                              const std::string& query) override;

 private:
  logging::Clock& clock_;
};

}  // namespace vantrel::demo
