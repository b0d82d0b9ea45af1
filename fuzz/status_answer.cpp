// The server's status answers as the sending context takes them: each body parsed (key=value or
// JSON), merged into the running attributes, turned into the server configuration the SDK works
// with, and its first line read as the "retry-after" header of a 429 answer. The input holds
// one answer per piece, pieces separated by the byte 0x1E.
//
// What must hold: whatever the server sends, every pause, interval and size the SDK takes from
// it lies within the bounds it accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "configuration/response_attributes.h"
#include "configuration/server_configuration.h"
#include "fuzz_support.h"
#include "logging/clock.h"
#include "protocol/response_parser.h"
#include "protocol/status_response.h"
#include "sending/delivery_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  logging::FakeClock clock;
  const auto log = fuzz::OneLineLogger(clock);
  const orvane::ResponseParser parser(log);
  orvane::ResponseAttributes running = orvane::UnsetResponseAttributes();
  for (const std::string_view body : fuzz::Pieces(fuzz::AsText(data, size))) {
    const orvane::ResponseAttributes attributes = parser.ParseResponse(body);
    running.Merge(attributes);
    FUZZ_CHECK(running == attributes);
    FUZZ_CHECK(attributes.SendInterval >= orvane::MIN_SEND_INTERVAL);
    FUZZ_CHECK(attributes.SendInterval <= orvane::MAX_SEND_INTERVAL);
    FUZZ_CHECK(attributes.MaxBeaconSizeInBytes >= orvane::MIN_BEACON_SIZE_BYTES);
    FUZZ_CHECK(attributes.MaxBeaconSizeInBytes <= orvane::MAX_BEACON_SIZE_BYTES);
    FUZZ_CHECK(attributes.MaxSessionDuration <= orvane::MAX_SESSION_SPLIT_LIMIT);
    FUZZ_CHECK(attributes.SessionTimeout <= orvane::MAX_SESSION_SPLIT_LIMIT);
    const orvane::ServerConfiguration configuration(running);
    FUZZ_CHECK(configuration.SendInterval == attributes.SendInterval);
    FUZZ_CHECK(configuration.BeaconSizeInBytes == attributes.MaxBeaconSizeInBytes);

    orvane::HttpHeaders headers;
    headers["Retry-After"].emplace_back(body.substr(0, body.find('\n')));
    const orvane::StatusResponse response =
        orvane::NewStatusResponse(log, attributes, 429, std::move(headers));
    const orvane::RetryAfterBounds bounds = orvane::core::DeliveryOptions{}.retryAfter;
    const auto pause = response.GetRetryAfter(bounds);
    FUZZ_CHECK(pause >= bounds.min && pause <= bounds.max);
  }
  return 0;
}
