#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/http_client_configuration.h"
#include "logging/logger.h"
#include "protocol/response_parser.h"
#include "protocol/status_response.h"
#include "sending/http_client_context.h"
#include "transport/transport.h"

namespace orvane::core {

// The client sends every request once; these name the retry policy that is not applied.
inline constexpr int MAX_SEND_RETRIES = 3;
inline constexpr std::chrono::milliseconds RETRY_SLEEP_TIME{200};
// Applied by the transport as its time bounds (see transport/transport.h).
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT = transport::CONNECT_TIMEOUT;
inline constexpr std::chrono::milliseconds READ_TIMEOUT = transport::READ_TIMEOUT;

// Response codes made up when no HTTP answer came: the status request reports 999 (an error, so
// it is retried), the new-session and beacon requests report -1. No HTTP answer has the code -1,
// so a caller can always tell "no answer" from an answer.
inline constexpr int STATUS_REQUEST_NO_ANSWER = 999;
inline constexpr int NO_ANSWER = -1;
// Made up by sendBeaconRequest when the request cannot be built at all (a header value or URL
// the HTTP layer refuses, a body that cannot be compressed): no try will ever get through, so the
// chunk must not be kept for another. Status and new-session requests report it as no answer.
inline constexpr int REQUEST_NOT_BUILT = -2;

// The client address header, its name written as the endpoint expects it: only the first letter
// of each dash-separated word in upper case.
inline constexpr std::string_view CLIENT_IP_HEADER = "X-Client-Ip";

enum RequestType : int { STATUS = 0, BEACON = 1, NEW_SESSION = 2 };

// The SDK's connection to the beacon endpoint: status, new-session and beacon requests, each
// answered with a StatusResponse. Holds no state between requests; make a fresh one from the
// current configuration whenever one is needed, so the URLs carry the current server id.
class HttpClient {
 public:
  // Over the process's shared transport for `configuration.Transport`.
  HttpClient(std::shared_ptr<logging::Logger> log, const HttpClientConfiguration& configuration);
  HttpClient(std::shared_ptr<logging::Logger> log, const HttpClientConfiguration& configuration,
             std::shared_ptr<transport::Transport> transport);

  StatusResponse SendStatusRequest(HttpClientContext& ctx);
  StatusResponse SendNewSessionRequest(HttpClientContext& ctx);
  // Posts one chunk of beacon records, gzip-compressed. `clientIPAddress` goes out as the
  // CLIENT_IP_HEADER header unless empty.
  StatusResponse sendBeaconRequest(const std::string& clientIPAddress, std::string_view data,
                                   HttpClientContext& ctx);
  // The path and query a beacon post goes to now, with the server id and the configuration time:
  // the request as built that a spooled chunk keeps.
  std::string BeaconPathAndQuery(const HttpClientContext& ctx) const;
  // As sendBeaconRequest, to `pathAndQuery` on the endpoint's scheme, host and port.
  StatusResponse sendBeaconRequestTo(const std::string& pathAndQuery,
                                     const std::string& clientIPAddress, std::string_view data,
                                     HttpClientContext& ctx);

  const std::string& monitorURL() const { return monitorURL_; }
  const std::string& newSessionURL() const { return newSessionURL_; }
  int64_t serverID() const { return serverID_; }

 private:
  std::string buildMonitorURL(const HttpClientConfiguration& configuration) const;
  std::string buildNewSessionURL(const HttpClientConfiguration& configuration) const;
  // The URL with the per-request parameters ("cts" once the server has sent a time stamp).
  std::string appendAdditionalQueryParameters(const std::string& url,
                                              const HttpClientContext& ctx) const;
  struct Sent {
    std::optional<StatusResponse> response;  // none when no answer came
    bool built = true;                       // false: the request could not be built at all
  };
  // Failures are logged and counted.
  Sent sendRequest(RequestType requestType, const std::string& url,
                   const std::string& clientIPAddress, std::optional<std::string_view> data,
                   const std::string& method, const HttpClientContext& ctx);

  StatusResponse beaconAnswer(const Sent& sent) const;

  std::string origin_;  // scheme, host and port of the endpoint
  std::string monitorURL_;
  std::string newSessionURL_;
  int64_t serverID_ = 0;
  std::shared_ptr<logging::Logger> log_;
  ResponseParser parser_;
  std::shared_ptr<transport::Transport> transport_;
  static constexpr std::array<std::string_view, 3> requestTypes_ = {"Status", "Beacon",
                                                                    "NewSession"};
};

HttpClient NewHttpClient(std::shared_ptr<logging::Logger> log,
                         const HttpClientConfiguration& configuration);

// The status request with retries, for the init and capture-off states: up to `numRetries`
// further tries after a verdict (an error answer other than 429 and 5xx), with pauses that start
// at `initialRetryDelay` and double. It returns at once on an answer below 400, on 429, on an
// answer that asks to try again later (no answer, 5xx: the caller backs off, see RetryPolicy),
// and after shutdown.
StatusResponse sendStatusRequest(HttpClientContext& ctx, int numRetries,
                                 std::chrono::nanoseconds initialRetryDelay);

// The context's HttpClient, made on first use: a round with nothing to send builds none.
class LazyHttpClient {
 public:
  explicit LazyHttpClient(const HttpClientContext& context) : context_(context) {}
  HttpClient* operator->() {
    if (!client_) {
      client_.emplace(context_.GetLogger(), context_.GetHttpClientConfiguration(),
                      context_.GetTransport());
    }
    return &*client_;
  }

 private:
  const HttpClientContext& context_;
  std::optional<HttpClient> client_;
};

}  // namespace orvane::core
