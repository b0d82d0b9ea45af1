// The server's status answers as the sending context takes them: each body parsed (key=value or
// JSON), merged into the running attributes, turned into the server configuration the SDK works
// with, and its first line read as the "retry-after" header of a 429 answer. The input holds
// one answer per piece, pieces separated by the byte 0x1E.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "configuration/server_configuration.h"
#include "fuzz_support.h"
#include "logging/clock.h"
#include "protocol/response_attributes.h"
#include "protocol/response_parser.h"
#include "protocol/status_response.h"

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
    const orvane::ServerConfiguration configuration(running);
    (void)configuration;

    orvane::HttpHeaders headers;
    headers["Retry-After"].emplace_back(body.substr(0, body.find('\n')));
    const orvane::StatusResponse response =
        orvane::NewStatusResponse(log, attributes, 429, std::move(headers));
    (void)response.GetRetryAfter();
  }
  return 0;
}
