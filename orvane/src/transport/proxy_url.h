#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::transport {

// A proxy URL taken apart, so that the credentials travel separately from the address and never
// appear in error texts or log entries.
struct ProxyURL {
  std::string scheme;    // "http" when the text has none
  std::string host;      // without brackets for IPv6 literals
  int port = 0;          // 0 when the text has none
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded
  bool hasCredentials = false;

  // "scheme://host[:port]" without user information.
  std::string Address() const;
  // "host[:port]", the form WinHTTP takes for a named proxy.
  std::string HostPort() const;
  // The URL with the password replaced by "********", for log entries.
  std::string Redacted() const;

  // Accepts "[scheme://][user[:password]@]host[:port][/]". Returns nothing for text that is
  // not such a URL.
  static std::optional<ProxyURL> Parse(std::string_view text);
};

}  // namespace orvane::transport
