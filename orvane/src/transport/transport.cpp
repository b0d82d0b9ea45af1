/*
 * Holds the checks and the parsing that need no HTTP library, plus the table of shared transports.
 * ValidateRequest screens a request before it goes out; StatusFromStatusLine and ParseHeaderLine
 * take an answer's header block apart line by line, while a HeaderBudget counts the lines against
 * the limits. SharedTransport keeps one transport per combination of settings, guarded by its own
 * mutex. Apart from that table and HeaderBudget, nothing here keeps state between calls.
 */
#include "transport/transport.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

namespace orvane::transport {

namespace {

// Works on unsigned values: where char is signed, the bytes of UTF-8 text would be negative and
// count as control characters. Tab is let through.
bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

bool IsToken(std::string_view name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f || kSeparators.find(c) != std::string_view::npos;
  });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::shared_ptr<Transport> NewTransport(const TransportSettings& settings) {
  TransportOptions options;
  options.settings = settings;
  return NewTransport(options);
}

std::shared_ptr<Transport> SharedTransport(const TransportSettings& settings) {
  static std::mutex mutex;
  static auto* transports = new std::map<std::tuple<bool, bool, std::string>,
                                         std::shared_ptr<Transport>>();  // never destroyed
  std::lock_guard lock(mutex);
  // has_value() is part of the key so that "no proxy URL" and "empty proxy URL" stay distinct. A
  // setting missing from the key would be ignored for every caller after the first.
  auto key = std::make_tuple(settings.VerifyCertificates, settings.ProxyURL.has_value(),
                             settings.ProxyURL.value_or(std::string()));
  auto& transport = (*transports)[key];
  if (!transport) transport = NewTransport(settings);
  return transport;
}

std::optional<TransportError> ValidateRequest(const Request& request) {
  if (!IsToken(request.method)) return TransportError{"invalid HTTP method", 0};
  if (request.url.empty() || HasControlCharacter(request.url) ||
      request.url.find(' ') != std::string::npos) {
    return TransportError{"invalid request URL", 0};
  }
  for (const auto& [name, value] : request.headers) {
    if (!IsToken(name)) return TransportError{"invalid header name", 0};
    if (HasControlCharacter(value)) {
      return TransportError{"invalid value for header " + name, 0};
    }
  }
  return std::nullopt;
}

bool IsHttpsURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

Response BodyTooLarge(Response response) {
  response.body.clear();
  response.bodyTooLarge = true;
  return response;
}

TransportError HeadersTooLarge(const Request& request, const TransportOptions& options) {
  return TransportError{
      fmt::format("{} \"{}\": answer headers longer than {} bytes or {} lines, not read",
                  request.method, request.url, options.maxHeaderBytes, options.maxHeaderLines),
      0};
}

// The blank line still counts towards the bytes of its own block; the reset waits for the next
// line. With a limit of 100 lines, a status line and 100 header lines pass, and the 101st header
// line returns false.
bool HeaderBudget::Add(std::string_view line) {
  if (ended_) {
    bytes_ = 0;
    lines_ = 0;
    started_ = false;
    ended_ = false;
  }
  bytes_ += line.size();
  if (line == "\r\n" || line == "\n") {
    ended_ = true;
  } else if (started_) {
    ++lines_;
  }
  started_ = true;
  return bytes_ <= options_.maxHeaderBytes && lines_ <= options_.maxHeaderLines;
}

TransportError DowngradeRefused(const Request& request, std::string_view location) {
  // The target is the server's text; a line in the log is enough of it.
  constexpr size_t kShown = 256;
  if (location.size() > kShown) location = location.substr(0, kShown);
  std::string message =
      fmt::format("{} \"{}\": redirect from https to http refused", request.method, request.url);
  if (!location.empty()) message += fmt::format(" (Location: {})", location);
  return TransportError{std::move(message), 0};
}

// The result starts after the first space, so "HTTP/2 200" gives "200". A line without a space
// gives an empty string.
std::string StatusFromStatusLine(std::string_view line) {
  line = Trim(line);
  if (line.substr(0, 5) != "HTTP/") return {};
  auto space = line.find(' ');
  if (space == std::string_view::npos) return {};
  return std::string(Trim(line.substr(space + 1)));
}

void ParseHeaderLine(std::string_view line, HttpHeaders& headers) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  std::string_view name = line.substr(0, colon);
  if (!IsToken(name)) return;
  headers[std::string(name)].emplace_back(Trim(line.substr(colon + 1)));
}

}  // namespace orvane::transport
