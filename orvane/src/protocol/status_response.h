#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "logging/logger.h"
#include "protocol/http_headers.h"
#include "protocol/response_attributes.h"

namespace orvane {

// Wait before the next request when a 429 answer carries no usable "retry-after" header.
inline constexpr std::chrono::nanoseconds DEFAULT_RETRY_AFTER = std::chrono::minutes(10);
// Bounds of the wait a server may ask for; "retry-after" values outside are clamped to them.
// Records keep being recorded during the wait, and the cache keeps them for at most its record
// age (1 h 45 min by default): a wait of up to 30 min leaves room for more than one in a row,
// and a single answer (or a wrong one) cannot silence the agent for longer.
inline constexpr std::chrono::nanoseconds MIN_RETRY_AFTER = std::chrono::seconds(1);
inline constexpr std::chrono::nanoseconds MAX_RETRY_AFTER = std::chrono::minutes(30);

// The outcome of one request to the beacon endpoint: never an error value, the code tells.
// A code of 400 or more is an error; 0 means no request was made; the HTTP client makes up 999
// (status request) and -1 (new-session and beacon requests) when no answer came.
struct StatusResponse {
  std::shared_ptr<logging::Logger> log;  // may be null: nothing is logged then
  int ResponseCode = 0;
  HttpHeaders Headers;  // empty for made-up responses
  orvane::ResponseAttributes ResponseAttributes;
  // The answer's body was too long to be read: its status counts, it carries no settings.
  bool BodyTooLarge = false;
  // The request went out more than once without the SDK asking (the connection of an earlier
  // send died before the answer began): the server may have its data twice.
  bool Resent = false;

  bool IsErroneous() const { return ResponseCode >= 400; }

  // The wait the server asks for in "retry-after" (whole seconds), clamped to MIN_RETRY_AFTER
  // … MAX_RETRY_AFTER with a warning; DEFAULT_RETRY_AFTER when the header is missing, empty or
  // not a decimal integer (an HTTP date included), with a log entry.
  std::chrono::nanoseconds GetRetryAfter() const;
  // The wait "retry-after" asks for, clamped as above; none when the header is missing or not a
  // decimal integer (logged then only when `logUnreadable`).
  std::optional<std::chrono::nanoseconds> RequestedRetryAfter(bool logUnreadable = false) const;
};

StatusResponse NewStatusResponse(std::shared_ptr<logging::Logger> log,
                                 const ResponseAttributes& attributes, int responseCode,
                                 HttpHeaders headers);

}  // namespace orvane
