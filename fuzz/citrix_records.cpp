// The typed Citrix records as the handlers get them: one instance read by every record parser
// (whatever its class), the WMI datetime texts among its values read as times, and every record
// and time written in its text forms. The input is one instance in the text form of
// instance_text.h.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "instance_text.h"
#include "logging/clock.h"
#include "logging/time.h"
#include "utils/parser.h"

namespace {

using namespace vantrel;

void Texts(const logging::Time& time) {
  (void)time.String();
  (void)time.Rfc3339Nano();
  (void)time.ToUtc().Civil();
  (void)time.UnixMillis();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  logging::FakeClock clock;
  const auto log = fuzz::OneLineLogger(clock);
  const utils::Parser parser(*log, clock);
  const models::GenericInstancePtr instance = fuzz::ParseInstance(fuzz::AsText(data, size));
  (void)instance->Dump();
  (void)instance->ToJson();
  (void)instance->Hash();

  const auto connect = parser.ParseClientConnect(*instance);
  (void)connect.Dump();
  Texts(connect.Timestamp);
  const auto disconnect = parser.ParseClientDisconnect(*instance);
  (void)disconnect.Dump();
  const auto client = parser.ParseClientStartup(*instance);
  (void)client.Dump();
  Texts(client.ClientSendTimestamp);
  Texts(client.WflcaTimestamp);
  const auto round_trip = parser.ParseRoundTrip(*instance);
  (void)round_trip.Dump();
  const auto server = parser.ParseServerStartup(*instance);
  (void)server.Dump();
  Texts(server.StartTime);
  Texts(server.EndTime);
  const auto session = parser.ParseSession(*instance);
  (void)session.Dump();
  const auto timings = parser.ParseLogonTiming(*instance);
  (void)timings.Dump();
  Texts(timings.ProfileLoadStart);
  Texts(timings.UserInitComplete);

  for (const auto& [name, value] : instance->StringProperties) {
    const logging::Time time = parser.WMIToTimestamp(value);
    Texts(time);
    Texts(time.ToLocal());
    (void)parser.cleanName(value);
  }
  return 0;
}
