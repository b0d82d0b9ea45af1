/*
 * Judges a request by its Host, Origin and Referer values and returns the reason to refuse it, or
 * nullopt. CrossSiteReason tests Host first and leaves the other two to ForeignPageReason. Both
 * rest on the same comparison with the loopback names and the given port.
 */
#include "server/same_origin.h"

#include <cctype>
#include <string_view>

namespace vantrel::collector {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// With port 8080, "LOCALHOST:8080" matches but "localhost" alone does not.
bool IsOwnAddress(std::string_view host_and_port, int port) {
  const std::string suffix = ":" + std::to_string(port);
  for (const std::string_view name : {"127.0.0.1", "localhost"}) {
    if (EqualsIgnoringCase(host_and_port, std::string(name) + suffix)) return true;
    if (port == 80 && EqualsIgnoringCase(host_and_port, name)) return true;
  }
  return false;
}

// "http://HOST[:PORT]" at the start of `url`, up to the path, query or fragment.
bool IsOwnUrl(std::string_view url, int port, bool whole) {
  constexpr std::string_view kScheme = "http://";
  if (url.size() < kScheme.size() || !EqualsIgnoringCase(url.substr(0, kScheme.size()), kScheme)) {
    return false;
  }
  url.remove_prefix(kScheme.size());
  const std::size_t end = url.find_first_of("/?#");
  if (whole && end != std::string_view::npos) return false;
  return IsOwnAddress(url.substr(0, end), port);
}

}  // namespace

std::optional<std::string> CrossSiteReason(const std::string* host, const std::string* origin,
                                           const std::string* referer, int port) {
  if (host == nullptr || !IsOwnAddress(*host, port)) {
    return "the Host header must name the collector: 127.0.0.1:" + std::to_string(port);
  }
  return ForeignPageReason(origin, referer, port);
}

std::optional<std::string> ForeignPageReason(const std::string* origin, const std::string* referer,
                                             int port) {
  // An Origin carries no path, so even a trailing slash is refused; "null" fails at the scheme.
  if (origin != nullptr && !IsOwnUrl(*origin, port, true)) {
    return std::string("a page of another site (Origin) may not do this");
  }
  if (referer != nullptr && !IsOwnUrl(*referer, port, false)) {
    return std::string("a page of another site (Referer) may not do this");
  }
  return std::nullopt;
}

}  // namespace vantrel::collector
