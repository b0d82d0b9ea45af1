#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "orvane/transport_settings.h"

namespace orvane {

// What an HTTP client is made from. The SDK-wide instance has all fields and belongs to the
// sending context, which changes `ServerID` when the server names another server while sessions
// read it; a session's own instance carries only `ServerID` and `Transport`.
struct HttpClientConfiguration {
  std::string BaseURL;
  std::atomic<int64_t> ServerID{0};
  std::string ApplicationID;
  TransportSettings Transport;
  std::string Technology;

  HttpClientConfiguration() = default;
  HttpClientConfiguration(std::string baseURL, int64_t serverID, std::string applicationID,
                          TransportSettings transport, std::string technology)
      : BaseURL(std::move(baseURL)),
        ServerID(serverID),
        ApplicationID(std::move(applicationID)),
        Transport(std::move(transport)),
        Technology(std::move(technology)) {}
  HttpClientConfiguration(const HttpClientConfiguration& other)
      : BaseURL(other.BaseURL),
        ServerID(other.ServerID.load()),
        ApplicationID(other.ApplicationID),
        Transport(other.Transport),
        Technology(other.Technology) {}
  HttpClientConfiguration& operator=(const HttpClientConfiguration& other) {
    if (this != &other) {
      BaseURL = other.BaseURL;
      ServerID = other.ServerID.load();
      ApplicationID = other.ApplicationID;
      Transport = other.Transport;
      Technology = other.Technology;
    }
    return *this;
  }
};

}  // namespace orvane
