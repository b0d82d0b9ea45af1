#pragma once

#include <string>
#include <string_view>

#include "wire/decoding.h"

namespace vantrel::collector {

// What a request of the Orvane SDK asks for, told by its method and URL query: a status request
// (GET with "type=m"), a new-session request (the same with "ns=1") or a beacon (POST with
// "type=m"). Anything else is not the SDK's.
enum class SdkRequest { kStatus, kNewSession, kBeacon, kOther };

SdkRequest SdkRequestOf(std::string_view method, const Pairs& query);

// "status request", "new-session request", "beacon".
const char* NameOf(SdkRequest request);

// The query of a request target ("/mbeacon?type=m&app=x"), decoded; empty without one.
Pairs QueryOf(std::string_view target);

// The line printed for a status or new-session request made at `clock` ("11:02:27"): what it is
// and the application and server it names, escaped as everything the collector prints.
std::string RequestNote(std::string_view clock, SdkRequest request, const Pairs& query);

}  // namespace vantrel::collector
