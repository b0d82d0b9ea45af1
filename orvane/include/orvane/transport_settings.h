#pragma once

#include <optional>
#include <string>

namespace orvane {

// The settings of the HTTP transport that carries every request of one SDK object. A
// default-constructed value verifies server certificates and uses no proxy.
struct TransportSettings {
  // Verify the server's certificate chain and host name. Only turn off for test back ends.
  bool VerifyCertificates = true;
  // Route every request through this proxy, e.g. "http://proxy:3128". The URL may carry user
  // information ("http://user:password@proxy:3128"); it is a secret and must never be logged.
  std::optional<std::string> ProxyURL;
};

}  // namespace orvane
