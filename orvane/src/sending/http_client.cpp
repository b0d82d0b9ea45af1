/*
 * Turns status requests, new-session requests and beacon posts into HTTP requests, and turns
 * whatever comes back into a StatusResponse. The constructor fixes the server id, the origin and
 * the base URLs; a send then adds the context's timestamp where needed and goes through
 * sendRequest, which compresses, validates, posts, counts and parses. When there is no answer to
 * parse, the public calls return a made-up response whose code tells the reason, so callers have
 * one type to judge. The free function at the end repeats a status request with growing pauses.
 */
#include "sending/http_client.h"

#include <utility>

#include "configuration/response_attributes.h"
#include "protocol/protocol_constants.h"
#include "sending/retry_policy.h"
#include "transport/gzip.h"
#include "utils/percent_encode.h"

namespace orvane::core {

namespace {

// Stands in when the client is given no logger, so that no path needs a null check.
class DiscardLogger final : public logging::Logger {
 public:
  // False also makes sendRequest skip the debug entry that holds the whole beacon body.
  bool Enabled(logging::Level) const override { return false; }
  void Write(logging::Level, std::string_view, logging::Fields) override {}
  void SetLevel(logging::Level) override {}
  logging::Level GetLevel() const override { return logging::Level::Panic; }
};

std::shared_ptr<logging::Logger> OrDiscard(std::shared_ptr<logging::Logger> log) {
  if (log) return log;
  return std::make_shared<DiscardLogger>();
}

// Begins with '&', so `url` must already hold a '?' and a first parameter. The value is
// percent-encoded but the key is written as it stands.
void appendQueryParam(std::string& url, std::string_view key, std::string_view value) {
  url += '&';
  url += key;
  url += '=';
  url += utils::PercentEncode(value);
}

// Carries the code alone: attributes stay unset and there are no headers, so nothing in it can
// pass for settings the server sent.
StatusResponse madeUpResponse(const std::shared_ptr<logging::Logger>& log, int code) {
  return NewStatusResponse(log, UnsetResponseAttributes(), code, HttpHeaders{});
}

// "scheme://host:port" of `url`: all before the path.
std::string OriginOf(const std::string& url) {
  const size_t authority = url.find("://");
  if (authority == std::string::npos) return url;
  const size_t path = url.find_first_of("/?#", authority + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

HttpClient::HttpClient(std::shared_ptr<logging::Logger> log,
                       const HttpClientConfiguration& configuration)
    : HttpClient(std::move(log), configuration,
                 transport::SharedTransport(configuration.Transport)) {}

// The server id is read once and must be set before the URLs are built from it, so a later change
// of the configuration's id reaches only clients built afterwards. A null `transport` falls back
// to the shared one for this configuration.
HttpClient::HttpClient(std::shared_ptr<logging::Logger> log,
                       const HttpClientConfiguration& configuration,
                       std::shared_ptr<transport::Transport> transport)
    : serverID_(configuration.ServerID.load()),
      log_(OrDiscard(std::move(log))),
      parser_(log_),
      transport_(transport ? std::move(transport)
                           : transport::SharedTransport(configuration.Transport)) {
  monitorURL_ = buildMonitorURL(configuration);
  origin_ = OriginOf(configuration.BaseURL);
  newSessionURL_ = buildNewSessionURL(configuration);
}

HttpClient NewHttpClient(std::shared_ptr<logging::Logger> log,
                         const HttpClientConfiguration& configuration) {
  return HttpClient(std::move(log), configuration);
}

// The base URL goes in unchanged and must bring no query of its own, since "?type=m" opens the
// query here.
std::string HttpClient::buildMonitorURL(const HttpClientConfiguration& configuration) const {
  std::string url = configuration.BaseURL;
  url += "?type=m";
  appendQueryParam(url, "srvid", std::to_string(serverID_));
  appendQueryParam(url, "app", configuration.ApplicationID);
  appendQueryParam(url, "va", SDK_VERSION);
  appendQueryParam(url, "pt", std::to_string(PLATFORM_TYPE_ORVANE));
  appendQueryParam(url, "tt", configuration.Technology);
  appendQueryParam(url, "resp", "json");
  return url;
}

std::string HttpClient::buildNewSessionURL(const HttpClientConfiguration& configuration) const {
  std::string url = buildMonitorURL(configuration);
  appendQueryParam(url, "ns", "1");
  return url;
}

// The timestamp is read at each call because it belongs to the context, not to the client. A zero
// one leaves "cts" out altogether; one at 5 s after the epoch adds "&cts=5000".
std::string HttpClient::appendAdditionalQueryParameters(const std::string& url,
                                                        const HttpClientContext& ctx) const {
  std::string out = url;
  logging::Time timestamp = ctx.GetConfigurationTimestamp();
  if (!timestamp.IsZero()) appendQueryParam(out, "cts", std::to_string(timestamp.UnixMillis()));
  return out;
}

StatusResponse HttpClient::SendStatusRequest(HttpClientContext& ctx) {
  log_->Debug("HttpClient.SendStatusRequest", {{"state", ctx.GetCurrentStateName()}});
  Sent sent = sendRequest(STATUS, appendAdditionalQueryParameters(monitorURL_, ctx), "",
                          std::nullopt, "GET", ctx);
  // A request that could not be built ends up here too; only beacon posts tell the two cases
  // apart.
  if (!sent.response) return madeUpResponse(log_, STATUS_REQUEST_NO_ANSWER);
  return std::move(*sent.response);
}

StatusResponse HttpClient::SendNewSessionRequest(HttpClientContext& ctx) {
  log_->Debug("HttpClient.SendNewSessionRequest", {{"state", ctx.GetCurrentStateName()}});
  Sent sent = sendRequest(NEW_SESSION, appendAdditionalQueryParameters(newSessionURL_, ctx), "",
                          std::nullopt, "GET", ctx);
  if (!sent.response) return madeUpResponse(log_, NO_ANSWER);
  return std::move(*sent.response);
}

StatusResponse HttpClient::sendBeaconRequest(const std::string& clientIPAddress,
                                             std::string_view data, HttpClientContext& ctx) {
  return beaconAnswer(sendRequest(BEACON, appendAdditionalQueryParameters(monitorURL_, ctx),
                                  clientIPAddress, data, "POST", ctx));
}

// The cut is in range because the origin is a prefix of the base URL, with which the monitor URL
// begins. The result already holds "cts" if the context has a timestamp.
std::string HttpClient::BeaconPathAndQuery(const HttpClientContext& ctx) const {
  return appendAdditionalQueryParameters(monitorURL_, ctx).substr(origin_.size());
}

// Sends to a path made earlier by BeaconPathAndQuery. The timestamp in it is kept and none is
// added; only the origin comes from this client.
StatusResponse HttpClient::sendBeaconRequestTo(const std::string& pathAndQuery,
                                               const std::string& clientIPAddress,
                                               std::string_view data, HttpClientContext& ctx) {
  return beaconAnswer(
      sendRequest(BEACON, origin_ + pathAndQuery, clientIPAddress, data, "POST", ctx));
}

// Keeps a payload that never left this process apart from a backend that stayed silent, so that
// the caller can treat them differently.
StatusResponse HttpClient::beaconAnswer(const Sent& sent) const {
  if (!sent.response) return madeUpResponse(log_, sent.built ? NO_ANSWER : REQUEST_NOT_BUILT);
  return *sent.response;
}

// The common path of all requests. `data` without a value means no body, while an empty view is
// still compressed and sent as one. The result has no response when building failed (`built`
// false) or when the transport got no answer.
HttpClient::Sent HttpClient::sendRequest(RequestType requestType, const std::string& url,
                                         const std::string& clientIPAddress,
                                         std::optional<std::string_view> data,
                                         const std::string& method, const HttpClientContext& ctx) {
  log_->Debug("sendRequest", {{"type", requestTypes_[static_cast<size_t>(requestType)]},
                              {"url", url},
                              {"method", method}});

  transport::Request request;
  request.method = method;
  request.url = url;
  request.cancellation = ctx.GetCancellation(requestType == BEACON);
  const Sent notBuilt{std::nullopt, false};
  if (data) {
    // The body is logged before compression; the check spares the work when debug logging is off.
    if (log_->Enabled(logging::Level::Debug)) log_->Debug("Beacon Body", {{"data", *data}});
    transport::GzipResult compressed = transport::GzipCompress(*data);
    if (compressed.error) {
      log_->Error(*compressed.error);
      return notBuilt;
    }
    request.body = std::move(compressed.data);
  }
  // The body goes out without a header naming its encoding: the endpoint expects gzip.
  if (!clientIPAddress.empty()) {
    request.headers.emplace_back(std::string(CLIENT_IP_HEADER), clientIPAddress);
  }
  // Runs once method, URL, headers and body are all set, and before the counters: a request
  // rejected here counts neither as answered nor as unanswered.
  if (auto invalid = transport::ValidateRequest(request)) {
    log_->Error(invalid->message);
    return notBuilt;
  }

  SendingCounters* counters = ctx.GetCounters();
  transport::TransportResult result = transport_->Send(request);
  if (!result) {
    log_->Error(result.error().message);
    if (counters) counters->NoAnswer();
    return {};
  }
  transport::Response& response = result.value();
  // Any status counts as an answer, 4xx and 5xx included, since the server was reached.
  if (counters) counters->Answered(response.statusCode);
  // Only logs. The answer goes on to the caller with its code, which decides what follows.
  if (response.statusCode >= 400) {
    log_->Warn("Bad response from Orvane", {{"response", response.status}});
  }
  // The status line decides, whatever the body: an accepted answer whose body was too long to
  // read still delivered its chunk, it only brings no settings.
  if (response.bodyTooLarge && response.statusCode < 400) {
    log_->Warn(
        "Answer body too long, its settings are ignored",
        {{"response", response.status}, {"type", requestTypes_[static_cast<size_t>(requestType)]}});
  }
  // Only a 200 answer's body is read; every other answer counts as an empty body.
  std::string body = response.statusCode == 200 ? std::move(response.body) : std::string();
  log_->Debug("HttpClient handle response", {{"code", response.status}, {"response", body}});
  ResponseAttributes attributes = parser_.ParseResponse(body);
  // The headers are passed on for every status, because the pause after a 429 or 5xx is read from
  // "retry-after".
  StatusResponse answer =
      NewStatusResponse(log_, attributes, response.statusCode, std::move(response.headers));
  answer.BodyTooLarge = response.bodyTooLarge;
  answer.Resent = response.resent;
  return {std::move(answer)};
}

// Repeats only while the outcome is a Verdict; any other outcome returns at once, leaving its
// handling to the caller. At least one request goes out, and at most numRetries + 1: with 3
// retries and a first delay of 1 s, up to four requests with pauses based on 1, 2 and 4 s.
StatusResponse sendStatusRequest(HttpClientContext& ctx, int numRetries,
                                 std::chrono::nanoseconds initialRetryDelay) {
  HttpClient client(ctx.GetLogger(), ctx.GetHttpClientConfiguration(), ctx.GetTransport());
  std::chrono::nanoseconds sleepTime = initialRetryDelay;
  for (int retry = 0;; ++retry) {
    StatusResponse response = client.SendStatusRequest(ctx);
    if (OutcomeOf(response.ResponseCode) != Outcome::Verdict || retry >= numRetries ||
        ctx.IsShutdownRequested()) {
      return response;
    }
    // The jitter is applied to a copy, so the doubling works on the plain delay and random draws
    // do not add up.
    ctx.Sleep(Jittered(sleepTime, ctx.GetRandom()));
    sleepTime *= 2;
  }
}

}  // namespace orvane::core
