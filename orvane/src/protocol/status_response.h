#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "configuration/response_attributes.h"
#include "logging/logger.h"
#include "transport/http_headers.h"

namespace orvane {

// How a "retry-after" wait is read: the wait when a 429 carries no usable header, and the bounds
// that values outside are clamped to. The delivery's options hold the values.
struct RetryAfterBounds {
  std::chrono::nanoseconds fallback;
  std::chrono::nanoseconds min;
  std::chrono::nanoseconds max;
};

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

  // The wait the server asks for in "retry-after" (whole seconds), clamped to the bounds with a
  // warning; their fallback when the header is missing, empty or not a decimal integer (an HTTP
  // date included), with a log entry.
  std::chrono::nanoseconds GetRetryAfter(const RetryAfterBounds& bounds) const;
  // The wait "retry-after" asks for, clamped as above; none when the header is missing or not a
  // decimal integer (logged then only when `logUnreadable`).
  std::optional<std::chrono::nanoseconds> RequestedRetryAfter(const RetryAfterBounds& bounds,
                                                              bool logUnreadable = false) const;
};

StatusResponse NewStatusResponse(std::shared_ptr<logging::Logger> log,
                                 const ResponseAttributes& attributes, int responseCode,
                                 HttpHeaders headers);

}  // namespace orvane
