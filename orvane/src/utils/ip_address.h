#pragma once

#include <string_view>

namespace orvane::utils {

// Whether `text` is an IP address in its usual text form: IPv4 dotted decimal ("10.1.2.3") or
// IPv6 (RFC 4291: groups of up to four hex digits, "::" once, an IPv4 tail, and a zone such as
// "%eth0" or "%12" made of letters, digits, '.', '-' and '_').
bool IsIPAddress(std::string_view text);

}  // namespace orvane::utils
