#pragma once

#include <string>

#include "common/expected.h"

namespace vantrel::collector {

// The body with which status, new-session and beacon requests are answered: the server's
// settings for the SDK, in the key=value form ("type=m&cp=1&si=3") or as a JSON document.
struct StatusAnswer {
  std::string body;
  std::string content_type;
  bool json = false;

  // Capture on and a send interval of 3 s, so that a demo shows data within seconds.
  static StatusAnswer Default();
  // The SDK reads a body as key=value only when it is "type=m" or starts with "type=m&";
  // anything else would silently be read as (broken) JSON, so it is refused here.
  static Expected<StatusAnswer> KeyValue(std::string body);
  // Must be a JSON document.
  static Expected<StatusAnswer> Json(std::string body);
};

}  // namespace vantrel::collector
