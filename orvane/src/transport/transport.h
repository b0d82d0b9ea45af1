#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane/transport_settings.h"
#include "transport/cancellation.h"
#include "transport/http_headers.h"

namespace orvane::transport {

// Bound on establishing a connection (name resolution, TCP, TLS and the proxy hop).
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};
// Bound on a whole request, redirects included, so that a server that accepts a connection and
// never answers cannot hold the sender task.
inline constexpr std::chrono::milliseconds READ_TIMEOUT{30000};
// Redirect answers followed per request before the request fails.
inline constexpr int MAX_REDIRECTS = 10;
// Largest answer body read; the rest of a longer one is not read, and the answer comes back with
// its status and headers and `bodyTooLarge` set. The SDK's answers are a few hundred bytes.
inline constexpr size_t MAX_RESPONSE_BODY_BYTES = 1024 * 1024;
// Largest header block of one answer (status line included), and most header lines in it; an
// answer over either ends the request as failed. Real answers hold a dozen short lines.
inline constexpr size_t MAX_RESPONSE_HEADER_BYTES = 64 * 1024;
inline constexpr size_t MAX_RESPONSE_HEADER_LINES = 100;

// What a transport is made from: the builder's settings and the time bounds (shortened by
// tests).
struct TransportOptions {
  TransportSettings settings;
  std::chrono::milliseconds connectTimeout = CONNECT_TIMEOUT;
  std::chrono::milliseconds requestTimeout = READ_TIMEOUT;
  int maxRedirects = MAX_REDIRECTS;
  size_t maxBodyBytes = MAX_RESPONSE_BODY_BYTES;
  size_t maxHeaderBytes = MAX_RESPONSE_HEADER_BYTES;
  size_t maxHeaderLines = MAX_RESPONSE_HEADER_LINES;
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  // Sent as given; the transport adds only what HTTP itself needs (Host, Content-Length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set and tripped, the request stops at once and fails; may be shared by many requests.
  std::shared_ptr<Cancellation> cancellation;

  bool IsCancelled() const { return cancellation && cancellation->IsCancelled(); }
};

struct Response {
  int statusCode = 0;
  // "429 Too Many Requests": the code and the reason phrase the server sent.
  std::string status;
  HttpHeaders headers;
  std::string body;
  // The body was longer than the transport reads: `body` is empty, the rest was not read and the
  // connection was closed. The status line and headers are the server's all the same.
  bool bodyTooLarge = false;
  // The request went out more than once: the connection of an earlier send died before its
  // answer began, and the transport sent it again on its own. The server may have it twice.
  bool resent = false;
};

// No HTTP answer came: refused connection, DNS, TLS, proxy, time-out, cancellation, or a request
// that could not be built. `code` is the backend's own error code.
struct TransportError {
  std::string message;
  int64_t code = 0;
};

class [[nodiscard]] TransportResult {
 public:
  TransportResult(Response response) : state_(std::move(response)) {}  // NOLINT
  TransportResult(TransportError error) : state_(std::move(error)) {}  // NOLINT

  bool ok() const { return std::holds_alternative<Response>(state_); }
  explicit operator bool() const { return ok(); }
  Response& value() { return std::get<Response>(state_); }
  const Response& value() const { return std::get<Response>(state_); }
  const TransportError& error() const { return std::get<TransportError>(state_); }

 private:
  std::variant<Response, TransportError> state_;
};

// Moves one request and its answer. One transport is shared by every HTTP client of an SDK
// object and keeps connections open between requests; calls from several threads are allowed.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual TransportResult Send(const Request& request) = 0;

  // Cancels the request in flight, if any, and makes every later Send fail at once. Safe to
  // call from any thread, more than once.
  virtual void Shutdown() = 0;
};

// A new transport of the platform: libcurl on Linux, WinHTTP on Windows.
std::shared_ptr<Transport> NewTransport(const TransportOptions& options);
std::shared_ptr<Transport> NewTransport(const TransportSettings& settings);

// The process's one transport for these settings, made on first use and kept: the HTTP clients
// are short-lived, the connections they reuse must not be. Never shut down; cancel single
// requests through Request::cancellation instead.
std::shared_ptr<Transport> SharedTransport(const TransportSettings& settings);

// Whether this platform's backend can use a proxy of `scheme` (lower case).
bool SupportsProxyScheme(std::string_view scheme);

// Shared by both backends.

// Refuses what would change the request's meaning on the wire: header names or values with line
// breaks or other control characters (header injection), an empty method.
std::optional<TransportError> ValidateRequest(const Request& request);

// Whether the URL's scheme is https (in any letter case). A request to such a URL follows
// redirects to https URLs only: a redirect to plain HTTP would send what was meant to be
// encrypted (every beacon, with the client address) in the clear.
bool IsHttpsURL(std::string_view url);

// An answer whose body went over the limit: its status and headers, no body, `bodyTooLarge`.
Response BodyTooLarge(Response response);

// The failures both backends report the same way.
TransportError HeadersTooLarge(const Request& request, const TransportOptions& options);
TransportError DowngradeRefused(const Request& request, std::string_view location);

// Counts an answer's header block against the limits of `options`.
class HeaderBudget {
 public:
  explicit HeaderBudget(const TransportOptions& options) : options_(options) {}

  // Counts one line as it came, line break included. The line after a blank one is the status
  // line of a new answer (after an interim answer or a redirect), which has a budget of its own.
  // False once the answer is over a limit.
  bool Add(std::string_view line);

 private:
  const TransportOptions& options_;
  size_t bytes_ = 0;
  size_t lines_ = 0;  // header lines, the status line not counted
  bool started_ = false;
  bool ended_ = false;
};

// "HTTP/1.1 429 Too Many Requests" -> "429 Too Many Requests"; empty if not a status line.
std::string StatusFromStatusLine(std::string_view line);

// Parses one "Name: value" line (line break optional) into `headers`; ignores anything else.
void ParseHeaderLine(std::string_view line, HttpHeaders& headers);

}  // namespace orvane::transport
