#include "orvane/proxy_url.h"

#include <algorithm>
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

// Where the part after the scheme begins, for the redaction: after "scheme://" when the text
// begins with a proxy scheme, after a leading "//", or at 0. Text before "://" that is no proxy
// scheme may be a user name and a password that holds "//".
size_t AfterScheme(std::string_view text) {
  if (auto pos = text.find(kSchemeEnd); pos != std::string_view::npos) {
    const std::string scheme = Lowercase(text.substr(0, pos));
    for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
      if (scheme == known) return pos + kSchemeEnd.size();
    }
    return 0;
  }
  return text.starts_with("//") ? 2 : 0;
}

bool IsHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// "192.0.2.1": four decimal numbers up to 255, without leading zeros.
bool IsIPv4Literal(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const size_t dot = text.find('.');
    if ((dot == std::string_view::npos) != (part == 3)) return false;
    const std::string_view number = text.substr(0, dot);
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0')) {
      return false;
    }
    int value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    text.remove_prefix(dot == std::string_view::npos ? text.size() : dot + 1);
  }
  return true;
}

// How many 16-bit pieces "h16:h16:..." holds, an IPv4 literal at the end counting as two where
// `last`; 0 for the empty text, -1 for text of another form.
int SixteenBitPieces(std::string_view text, bool last) {
  int count = 0;
  while (!text.empty()) {
    const size_t colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && last && piece.find('.') != std::string_view::npos) {
      return IsIPv4Literal(piece) ? count + 2 : -1;
    }
    if (piece.empty() || piece.size() > 4 || !IsHex(piece)) return -1;
    ++count;
    if (colon == std::string_view::npos) return count;
    text.remove_prefix(colon + 1);
    if (text.empty()) return -1;  // a trailing single ":"
  }
  return count;
}

// What may stand between the brackets of a URL's host: an IPv6 address, with a zone ("%25" and
// its name, as in "fe80::1%25eth0") or without.
bool IsIPv6Literal(std::string_view text) {
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    const std::string_view zone = text.substr(percent);
    if (!zone.starts_with("%25") || zone.size() == 3) return false;
    for (char c : zone.substr(3)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) &&
          std::string_view("-._~").find(c) == std::string_view::npos) {
        return false;
      }
    }
    text = text.substr(0, percent);
  }
  const size_t gap = text.find("::");
  if (gap == std::string_view::npos) return SixteenBitPieces(text, true) == 8;
  const std::string_view after = text.substr(gap + 2);
  if (after.find("::") != std::string_view::npos) return false;
  const int before = SixteenBitPieces(text.substr(0, gap), false);
  const int rest = SixteenBitPieces(after, true);
  return before >= 0 && rest >= 0 && before + rest <= 7;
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
    text.remove_prefix(pos + kSchemeEnd.size());
  } else if (text.starts_with("//")) {
    text.remove_prefix(2);
  }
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
    if (!IsIPv6Literal(url.host)) return Fail(error, "a bracketed host that is no IPv6 address");
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Fail(error, "text after the bracketed host");
      port = rest.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (url.host.find_first_of("[]") != std::string::npos) {
      return Fail(error, "a bracket in a host that is no bracketed IPv6 address");
    }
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
  // Not as the parser reads the text: a password may hold "/", "?", "#", "@" or ":" unescaped,
  // and then the parser ends the user information elsewhere than its writer meant, or finds none
  // at all ("http://alice:1234/S3cret@host" names the host "alice"); and a user name may read
  // like the scheme ("https" with the password "//S3cret" is written "https://S3cret@host").
  // Whatever lies between the scheme and the last "@" may be a password, and is hidden whole.
  const size_t begin = AfterScheme(text);
  const size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < begin) return std::string(text);
  std::string out(text);
  out.replace(begin, at - begin, kHidden);
  return out;
}

}  // namespace orvane
