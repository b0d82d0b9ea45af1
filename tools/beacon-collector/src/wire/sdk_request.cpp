/*
 * Sorts requests by their method and query, and writes the line that reports one. The pairs that
 * QueryOf takes from the target are the form in which both SdkRequestOf and RequestNote expect the
 * query.
 */
#include "wire/sdk_request.h"

#include <fmt/format.h>

#include "wire/shown.h"

namespace vantrel::collector {

SdkRequest SdkRequestOf(std::string_view method, const Pairs& query) {
  const std::string* type = FindValue(query, "type");
  // Without type=m the method does not matter. With it, "ns" counts for a GET only, so a POST with
  // ns=1 is still a beacon.
  if (type == nullptr || *type != "m") return SdkRequest::kOther;
  if (method == "POST") return SdkRequest::kBeacon;
  if (method != "GET") return SdkRequest::kOther;
  const std::string* ns = FindValue(query, "ns");
  return ns != nullptr && *ns == "1" ? SdkRequest::kNewSession : SdkRequest::kStatus;
}

const char* NameOf(SdkRequest request) {
  switch (request) {
    case SdkRequest::kStatus:
      return "status request";
    case SdkRequest::kNewSession:
      return "new-session request";
    case SdkRequest::kBeacon:
      return "beacon";
    case SdkRequest::kOther:
      break;
  }
  return "request";
}

Pairs QueryOf(std::string_view target) {
  const std::size_t mark = target.find('?');
  return mark == std::string_view::npos ? Pairs() : ParseQuery(target.substr(mark + 1));
}

std::string RequestNote(std::string_view clock, SdkRequest request, const Pairs& query) {
  const auto shown = [&](std::string_view key) {
    const std::string* value = FindValue(query, key);
    // A missing value prints as "-", while one that is present but empty prints as nothing.
    return value != nullptr ? Shown(*value) : std::string("-");
  };
  return fmt::format("{} {} (app {}, server {})\n", Shown(clock), NameOf(request), shown("app"),
                     shown("srvid"));
}

}  // namespace vantrel::collector
