#include "orvane/proxy_url.h"

#include <cctype>

#include <fmt/format.h>

#include "transport/transport.h"

namespace orvane {

namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::string_view kHidden = "xxxxx";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = HexValue(text[i + 1]);
    int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Percent-encodes what may not stand in a URL's user information as it is.
std::string EscapeUserInfo(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

std::string Lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where the part after the scheme begins: after "scheme://", after a leading "//", or at 0.
size_t AfterScheme(std::string_view text) {
  if (auto pos = text.find(kSchemeEnd); pos != std::string_view::npos) {
    return pos + kSchemeEnd.size();
  }
  return text.starts_with("//") ? 2 : 0;
}

std::optional<ProxyURL> Fail(std::string* error, std::string_view reason) {
  if (error != nullptr) *error = std::string(reason);
  return std::nullopt;
}

}  // namespace

std::optional<ProxyURL> ProxyURL::Parse(std::string_view text, std::string* error) {
  ProxyURL url;
  url.scheme = "http";
  if (auto pos = text.find(kSchemeEnd); pos != std::string_view::npos) {
    if (!ValidScheme(text.substr(0, pos))) return Fail(error, "invalid scheme");
    url.scheme = Lowercase(text.substr(0, pos));
  }
  text.remove_prefix(AfterScheme(text));
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));

  // The user information ends at the last "@" of the authority: a password may hold "@" itself.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto colon = userinfo.find(':');
    auto user = PercentDecode(userinfo.substr(0, colon));
    auto pass = PercentDecode(colon == std::string_view::npos ? std::string_view{}
                                                              : userinfo.substr(colon + 1));
    if (!user || !pass) return Fail(error, "invalid percent-encoding in the user information");
    url.username = std::move(*user);
    url.password = std::move(*pass);
    url.hasCredentials = true;
  }

  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Fail(error, "unclosed bracket in the host");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(error, "text after the bracketed host");
      port = rest.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return Fail(error, "missing host");
  for (char c : url.host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return Fail(error, "white space or control character in the host");
  }
  if (!port.empty()) {
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return Fail(error, "invalid port");
      value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535) return Fail(error, "invalid port");
    url.port = value;
  }
  return url;
}

std::string ProxyURL::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

std::string ProxyURL::Address() const {
  return scheme + "://" + HostPort();
}

std::string ProxyURL::String() const {
  if (!hasCredentials) return Address();
  return scheme + "://" + EscapeUserInfo(username) + ":" + EscapeUserInfo(password) + "@" +
         HostPort();
}

std::optional<std::string> ProxyURLError(std::string_view text) {
  std::string error;
  auto url = ProxyURL::Parse(text, &error);
  if (!url) return error;
  if (!transport::SupportsProxyScheme(url->scheme)) {
    return "unsupported proxy scheme " + url->scheme;
  }
  return std::nullopt;
}

std::string RedactProxyURL(std::string_view text) {
  const size_t begin = AfterScheme(text);
  const std::string_view rest = text.substr(begin);
  // As the parser reads it; for text it cannot read, the widest part that might be user
  // information, so that a password that broke the parse is hidden too.
  const std::string_view area =
      ProxyURL::Parse(text) ? rest.substr(0, rest.find_first_of("/?#")) : rest;
  const size_t at = area.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const size_t colon = area.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::string out(text);
  out.replace(begin + colon + 1, at - colon - 1, kHidden);
  return out;
}

}  // namespace orvane
