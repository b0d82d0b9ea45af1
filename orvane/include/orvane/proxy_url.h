#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A proxy address as the SDK's transport reads it: "[scheme://][user[:password]@]host[:port][/]",
// the scheme "http" when the text has none. A host in brackets is an IPv6 address. Taken apart, so
// that the credentials travel apart from the address and never appear in error texts or log
// entries.
struct ProxyURL {
  std::string scheme;    // lower case
  std::string host;      // without brackets for IPv6 literals
  int port = 0;          // 0 when the text has none
  std::string username;  // percent-decoded
  std::string password;  // percent-decoded
  bool hasCredentials = false;

  // "scheme://host[:port]" without user information.
  std::string Address() const;
  // "host[:port]", the form WinHTTP takes for a named proxy.
  std::string HostPort() const;
  // The URL with its user information, percent-encoded where URL rules require:
  // "scheme://user:password@host[:port]". Holds the password: never log it.
  std::string String() const;

  // The URL, or nothing for text that is not such a URL (with the reason in `error`, which
  // never quotes the text).
  static std::optional<ProxyURL> Parse(std::string_view text, std::string* error = nullptr);
};

// Why the transport of this platform refuses `text` as its proxy (it does not parse, or the
// platform has no proxy of that scheme); nothing when the transport takes it. The transport
// decides with this very function, so a caller that asks first learns its verdict.
std::optional<std::string> ProxyURLError(std::string_view text);

// `text` for a log entry: its user information, user name and password, replaced by "xxxxx"
// ("http://xxxxx@proxy:3128"), the rest as written. Since a password may hold any of the URL's
// delimiters unescaped, and a user name may read like a scheme, everything between the scheme
// and the last "@" of the text counts as password, whether the text parses or not:
// "http://alice:1234/S3cret@host" is logged as "http://xxxxx@host".
std::string RedactProxyURL(std::string_view text);

}  // namespace orvane
