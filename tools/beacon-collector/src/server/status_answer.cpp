/*
 * Builds the answers, refusing a key=value body by its first pair alone and a JSON body by a
 * syntax check that accepts any JSON value, not only an object.
 */
#include "server/status_answer.h"

#include <nlohmann/json.hpp>

namespace vantrel::collector {

StatusAnswer StatusAnswer::Default() {
  return {"type=m&cp=1&si=3", "text/plain", false};
}

Expected<StatusAnswer> StatusAnswer::KeyValue(std::string body) {
  // "type=mx" fails both tests.
  if (body != "type=m" && body.rfind("type=m&", 0) != 0) {
    return Error{"a key=value answer must be \"type=m\" or start with \"type=m&\": " + body};
  }
  return StatusAnswer{std::move(body), "text/plain", false};
}

Expected<StatusAnswer> StatusAnswer::Json(std::string body) {
  if (!nlohmann::json::accept(body)) return Error{"the JSON answer is not valid JSON: " + body};
  return StatusAnswer{std::move(body), "application/json", true};
}

}  // namespace vantrel::collector
