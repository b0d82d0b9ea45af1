/*
 * Stands in for WMI in demo mode: a query for client startups gets one instance built on the spot
 * from fixed values and the clock, and other queries get an empty list.
 */
#include "demo/instance_creator.h"

#include <memory>

#include <fmt/format.h>

namespace vantrel::demo {

std::string WmiDateTime(const logging::Time& t) {
  const logging::Time::Fields c = t.ToLocal().Civil();
  // Integer division cuts nanoseconds to microseconds: 987654999 gives ".987654".
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}.{:06d}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, c.nanosecond / 1000);
}

models::GenericInstancePtr CreateClientStartup(logging::Clock& clock) {
  // One reading for all three timestamps.
  const std::string now = WmiDateTime(clock.Now());
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = "Citrix_Euem_ClientStartup";
  // The timestamps go in as WMI text among the strings, not into TimeProperties.
  instance->StringProperties = {
      {"ApplicationName", "Demo Application"},
      {"Timestamp", now},
      {"ClientSendTimestamp", now},
      {"WflcaTimestamp", now},
      {"InstanceId", "InstanceID"},
      {"LaunchType", "LaunchType"},
      {"ProcessId", "ProcessId"},
  };
  // The metrics all differ, so two swapped fields would show in the output.
  instance->Int32Properties = {
      {"SessionID", 1}, {"AECD", 100},  {"BUCC", 200}, {"CFDCD", 300}, {"COCD", 400},
      {"IFDCD", 500},   {"LPWD", 600},  {"NRCD", 700}, {"NRWD", 800},  {"RECD", 900},
      {"REWD", 1000},   {"SCCD", 1100}, {"SCD", 1200}, {"SLCD", 1300}, {"TRWD", 1400},
  };
  instance->BoolProperties = {{"IsSharedSession", false}};
  return instance;
}

Expected<wmi::Instances> DemoQuerier::QueryOpenedSession(const std::string& /*ns*/,
                                                         const std::string& query) {
  // The class name must end the query after a space; with a WHERE clause behind it, the result is
  // empty.
  if (query.ends_with(" Citrix_Euem_ClientStartup"))
    return wmi::Instances{CreateClientStartup(clock_)};
  return wmi::Instances{};
}

}  // namespace vantrel::demo
