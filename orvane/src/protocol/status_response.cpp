/*
 * Works out how long to wait after a server answer and assembles response records. GetRetryAfter
 * deals with an absent header itself and leaves the number to RequestedRetryAfter, whose empty
 * result means the caller must choose a wait. Both log only when the response holds a logger.
 */
#include "protocol/status_response.h"

#include <algorithm>
#include <utility>

#include "protocol/decimal_integer.h"

namespace orvane {

std::chrono::nanoseconds StatusResponse::GetRetryAfter(const RetryAfterBounds& bounds) const {
  auto it = Headers.find("retry-after");
  if (it == Headers.end() || it->second.empty() || it->second.front().empty()) {
    if (log) log->Warn("the retry after header is not available", {{"using", bounds.fallback}});
    return bounds.fallback;
  }
  // The header is known to be non-empty here, so the fallback covers just a value that does not
  // parse, and true gets that logged.
  return RequestedRetryAfter(bounds, true).value_or(bounds.fallback);
}

std::optional<std::chrono::nanoseconds> StatusResponse::RequestedRetryAfter(
    const RetryAfterBounds& bounds, bool logUnreadable) const {
  auto it = Headers.find("retry-after");
  if (it == Headers.end() || it->second.empty() || it->second.front().empty()) return {};
  const std::string& raw = it->second.front();
  auto seconds = ParseDecimalInt64(raw);
  if (!seconds) {
    if (log && logUnreadable) {
      log->Error("Could not parse the header to a number",
                 {{"header", raw}, {"using", bounds.fallback}});
    }
    return {};
  }
  // Saturating keeps a huge count from wrapping into a negative wait, so it clamps to bounds.max.
  // With bounds of 5 s and 600 s, "2" yields 5 s and a warning.
  const std::chrono::nanoseconds wait(SaturatingMultiply(*seconds, 1'000'000'000));
  const std::chrono::nanoseconds clamped = std::clamp(wait, bounds.min, bounds.max);
  if (clamped != wait && log) {
    log->Warn("Server value out of range, clamped",
              {{"key", "retry-after"}, {"using", clamped}, {"value", *seconds}});
  }
  return clamped;
}

StatusResponse NewStatusResponse(std::shared_ptr<logging::Logger> log,
                                 const ResponseAttributes& attributes, int responseCode,
                                 HttpHeaders headers) {
  StatusResponse response;
  response.log = std::move(log);
  response.ResponseCode = responseCode;
  response.Headers = std::move(headers);
  response.ResponseAttributes = attributes;
  return response;
}

}  // namespace orvane
