#include "models/config.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/proxy_url.h"

namespace vantrel::models {
namespace {

using Json = nlohmann::ordered_json;

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view TypeName(const Json& value) {
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  return value.type_name();
}

Error WrongType(std::string_view key, const Json& value, std::string_view want) {
  return Error{fmt::format("cannot decode {} value of key \"{}\" into a field of type {}",
                           TypeName(value), key, want)};
}

// The parser's message without the text it stopped at, which may be a password:
// "parse error at line 3, column 17: syntax error while parsing object - invalid literal".
std::string PositionOnly(const Json::parse_error& e) {
  std::string_view message = e.what();
  // "[json.exception.parse_error.101] parse error at line 3, column 17: syntax error while
  // parsing object - invalid literal; last read: '...'". Only the last part quotes the input;
  // the texts before it are the parser's own.
  if (const size_t tagEnd = message.find("] "); tagEnd != std::string_view::npos) {
    message.remove_prefix(tagEnd + 2);
  }
  message = message.substr(0, message.find("; last read:"));
  return std::string(message);
}

// Each decoder returns an error text, or nothing when the value was stored.
using Decoder = std::function<std::optional<Error>(std::string_view key, const Json&, Config&)>;

Decoder Text(std::string Config::*field) {
  return [field](std::string_view key, const Json& value, Config& config) -> std::optional<Error> {
    if (!value.is_string()) return WrongType(key, value, "string");
    config.*field = value.get<std::string>();
    return std::nullopt;
  };
}

Decoder Flag(bool Config::*field) {
  return [field](std::string_view key, const Json& value, Config& config) -> std::optional<Error> {
    if (!value.is_boolean()) return WrongType(key, value, "boolean");
    config.*field = value.get<bool>();
    return std::nullopt;
  };
}

Decoder Int64(int64_t Config::*field) {
  return [field](std::string_view key, const Json& value, Config& config) -> std::optional<Error> {
    if (value.is_number_unsigned()) {
      const auto n = value.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Error{fmt::format("value {} of key \"{}\" overflows a 64-bit integer", n, key)};
      }
      config.*field = static_cast<int64_t>(n);
      return std::nullopt;
    }
    if (!value.is_number_integer()) return WrongType(key, value, "int64");
    config.*field = value.get<int64_t>();
    return std::nullopt;
  };
}

struct Key {
  std::string_view name;
  Decoder decode;
};

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"orvane_beacon_url", Text(&Config::BeaconURL)},
      {"orvane_application_id", Text(&Config::ApplicationID)},
      {"orvane_proxy_address", Text(&Config::ProxyAddress)},
      {"orvane_proxy_username", Text(&Config::ProxyUsername)},
      {"orvane_proxy_password", Text(&Config::ProxyPassword)},
      {"orvane_verify_certificates", Flag(&Config::VerifyCertificates)},
      {"orvane_use_halyard_endpoints", Flag(&Config::UseHalyardEndpoints)},
      {"log_level", Text(&Config::LogLevel)},
      {"last_updated", Int64(&Config::LastUpdated)},
      {"orvane_capture_user_data", Flag(&Config::CaptureUserData)},
      {"orvane_spool_max_bytes", Int64(&Config::SpoolMaxBytes)},
      {"orvane_spool_max_age_minutes", Int64(&Config::SpoolMaxAgeMinutes)},
      {"orvane_spool_max_files", Int64(&Config::SpoolMaxFiles)},
  };
  return keys;
}

}  // namespace

std::string Config::Dump() const {
  return fmt::format(
      "{{BeaconURL:{} ApplicationID:{} ProxyAddress:{} ProxyUsername:{} ProxyPassword:******** "
      "VerifyCertificates:{} UseHalyardEndpoints:{} LogLevel:{} LastUpdated:{} "
      "CaptureUserData:{}}}",
      BeaconURL, ApplicationID, orvane::RedactProxyURL(ProxyAddress), ProxyUsername,
      VerifyCertificates, UseHalyardEndpoints, LogLevel, LastUpdated, CaptureUserData);
}

Expected<Config> ParseConfig(std::string_view text) {
  Json document;
  try {
    document = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return Error{PositionOnly(e), e.id};
  } catch (const Json::exception& e) {
    // Only a number too large for a double gets here; its message would quote the number.
    return Error{e.id == 406 ? "a number is out of range" : fmt::format("invalid JSON ({})", e.id),
                 e.id};
  }
  if (document.is_null()) return Error{"the configuration is null"};
  if (!document.is_object()) {
    return Error{
        fmt::format("cannot decode a JSON {} into the configuration record", TypeName(document))};
  }
  Config config;
  // Members in document order, so that of two keys differing only in case the later wins.
  for (const auto& [name, value] : document.items()) {
    const std::string lower = Lower(name);
    for (const Key& key : Keys()) {
      if (key.name != lower) continue;
      // A null leaves the field as it is, like a missing key.
      if (value.is_null()) break;
      if (auto error = key.decode(name, value, config)) return *error;
      break;
    }
  }
  return config;
}

}  // namespace vantrel::models
