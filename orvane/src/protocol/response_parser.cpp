#include "protocol/response_parser.h"

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/decimal_integer.h"

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t kNanosPerSecond = 1'000'000'000;

std::chrono::nanoseconds Seconds(int64_t n) {
  return std::chrono::nanoseconds(SaturatingMultiply(n, kNanosPerSecond));
}

// The JSON answer as the server sends it. Fields left out by the server stay 0, false or empty.
struct ReplayConfig {
  bool capture = false;
  int64_t imageRetentionTimeInMinutes = 0;
};
struct MobileAgentConfig {
  int64_t maxBeaconSizeKb = 0;
  bool selfmonitoring = false;
  int64_t maxSessionDurationMins = 0;
  int64_t maxEventsPerSession = 0;
  int64_t sessionTimeoutSec = 0;
  int64_t sendIntervalSec = 0;
  int64_t visitStoreVersion = 0;
  int64_t maxCachedCrashesCount = 0;
};
struct AppConfig {
  int64_t capture = 0;
  int64_t captureLifecycle = 0;
  int64_t reportCrashes = 0;
  int64_t reportErrors = 0;
  int64_t trafficControlPercentage = 0;
  ReplayConfig replayConfig;
  std::string applicationId;
};
struct DynamicConfig {
  int64_t serverId = 0;
  bool switchServer = false;
  int64_t multiplicity = 0;
  std::string status;
};
struct JsonResponse {
  MobileAgentConfig mobileAgentConfig;
  AppConfig appConfig;
  DynamicConfig dynamicConfig;
  int64_t timestamp = 0;
};

struct Field;
using Object = std::vector<Field>;
// Where a JSON value goes: an integer, a boolean, a text, or a nested object.
struct Field {
  std::string_view name;
  std::variant<int64_t*, bool*, std::string*, std::function<Object()>> target;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string TypeError(const Json& value, const std::string& path, std::string_view want) {
  return std::string("cannot decode ") + value.type_name() + " \"" + value.dump() + "\" into " +
         path + " (" + std::string(want) + ")";
}

// Decodes `value` into `fields`. Keys match without regard to case and in document order, so a
// later key wins; unknown keys are skipped, and null leaves a field as it is. Returns false with
// `error` set when a value has the wrong type for its field.
bool DecodeObject(const Json& value, const std::string& path, const Object& fields,
                  std::string& error) {
  if (!value.is_object()) {
    error = TypeError(value, path.empty() ? "the response" : path, "object");
    return false;
  }
  for (const auto& [key, item] : value.items()) {
    const Field* field = nullptr;
    for (const auto& f : fields) {
      if (EqualsIgnoreCase(key, f.name)) field = &f;
      if (field) break;
    }
    if (!field || item.is_null()) continue;
    const std::string here =
        path.empty() ? std::string(field->name) : path + "." + std::string(field->name);
    if (auto* const* n = std::get_if<int64_t*>(&field->target)) {
      if (item.is_number_integer() &&
          !(item.is_number_unsigned() && item.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        **n = item.get<int64_t>();
      } else {
        error = TypeError(item, here, "64-bit integer");
        return false;
      }
    } else if (auto* const* b = std::get_if<bool*>(&field->target)) {
      if (!item.is_boolean()) {
        error = TypeError(item, here, "boolean");
        return false;
      }
      **b = item.get<bool>();
    } else if (auto* const* s = std::get_if<std::string*>(&field->target)) {
      if (!item.is_string()) {
        error = TypeError(item, here, "text");
        return false;
      }
      **s = item.get<std::string>();
    } else {
      const auto& nested = std::get<std::function<Object()>>(field->target);
      if (!DecodeObject(item, here, nested(), error)) return false;
    }
  }
  return true;
}

Object MobileAgentConfigFields(MobileAgentConfig& c) {
  return {{"maxBeaconSizeKb", &c.maxBeaconSizeKb},
          {"selfmonitoring", &c.selfmonitoring},
          {"maxSessionDurationMins", &c.maxSessionDurationMins},
          {"maxEventsPerSession", &c.maxEventsPerSession},
          {"sessionTimeoutSec", &c.sessionTimeoutSec},
          {"sendIntervalSec", &c.sendIntervalSec},
          {"visitStoreVersion", &c.visitStoreVersion},
          {"maxCachedCrashesCount", &c.maxCachedCrashesCount}};
}

Object AppConfigFields(AppConfig& c) {
  return {{"capture", &c.capture},
          {"captureLifecycle", &c.captureLifecycle},
          {"reportCrashes", &c.reportCrashes},
          {"reportErrors", &c.reportErrors},
          {"trafficControlPercentage", &c.trafficControlPercentage},
          {"replayConfig", std::function<Object()>([&c]() -> Object {
             return {{"capture", &c.replayConfig.capture},
                     {"imageRetentionTimeInMinutes", &c.replayConfig.imageRetentionTimeInMinutes}};
           })},
          {"applicationId", &c.applicationId}};
}

Object DynamicConfigFields(DynamicConfig& c) {
  return {{"serverId", &c.serverId},
          {"switchServer", &c.switchServer},
          {"multiplicity", &c.multiplicity},
          {"status", &c.status}};
}

Object JsonResponseFields(JsonResponse& r) {
  return {{"mobileAgentConfig",
           std::function<Object()>([&r] { return MobileAgentConfigFields(r.mobileAgentConfig); })},
          {"appConfig", std::function<Object()>([&r] { return AppConfigFields(r.appConfig); })},
          {"dynamicConfig",
           std::function<Object()>([&r] { return DynamicConfigFields(r.dynamicConfig); })},
          {"timestamp", &r.timestamp}};
}

}  // namespace

ResponseAttributes ResponseParser::ParseResponse(std::string_view body) const {
  if (body == "type=m" || body.starts_with("type=m&")) return parseKeyValuePair(body);
  return parseJson(body);
}

ResponseAttributes ResponseParser::parseKeyValuePair(std::string_view body) const {
  std::map<std::string, std::string, std::less<>> pairs;
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view piece = body.substr(start, end - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
      pairs[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    start = end + 1;
  }

  ResponseAttributes attributes = DefaultResponseAttributes();
  auto integer = [&](std::string_view key) -> std::optional<int64_t> {
    auto it = pairs.find(key);
    if (it == pairs.end()) return std::nullopt;
    return ParseDecimalInt64(it->second);
  };
  auto text = [&](std::string_view key) -> const std::string* {
    auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
  };

  if (auto v = integer("bl")) attributes.MaxBeaconSizeInBytes = SaturatingMultiply(*v, 1024);
  if (auto v = integer("si")) attributes.SendInterval = Seconds(*v);
  if (auto* v = text("cp")) attributes.Capture = *v == "1";
  if (auto* v = text("cr")) attributes.CaptureCrashes = *v != "0";
  if (auto* v = text("er")) attributes.CaptureErrors = *v != "0";
  if (auto v = integer("tc")) attributes.TrafficControlPercentage = *v;
  if (auto v = integer("id")) attributes.ServerID = *v;
  if (auto v = integer("mp")) attributes.Multiplicity = *v;
  return attributes;
}

ResponseAttributes ResponseParser::parseJson(std::string_view body) const {
  JsonResponse response;
  std::string error;
  try {
    Json document = Json::parse(body);
    // A JSON null document decodes to nothing, like an empty object.
    if (!document.is_null()) DecodeObject(document, "", JsonResponseFields(response), error);
  } catch (const Json::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    if (log_) log_->Error("could not parse the JSON response", {{"error", error}});
    return DefaultResponseAttributes();
  }

  ResponseAttributes attributes = DefaultResponseAttributes();
  const auto& agent = response.mobileAgentConfig;
  if (agent.maxBeaconSizeKb != 0) {
    attributes.MaxBeaconSizeInBytes = SaturatingMultiply(agent.maxBeaconSizeKb, 1024);
  }
  if (agent.maxSessionDurationMins != 0) {
    attributes.MaxSessionDuration = Seconds(SaturatingMultiply(agent.maxSessionDurationMins, 60));
  }
  if (agent.maxEventsPerSession != 0) attributes.MaxEventsPerSession = agent.maxEventsPerSession;
  if (agent.sendIntervalSec != 0) attributes.SendInterval = Seconds(agent.sendIntervalSec);
  if (agent.sessionTimeoutSec != 0) attributes.SessionTimeout = Seconds(agent.sessionTimeoutSec);
  if (agent.visitStoreVersion != 0) attributes.VisitStoreVersion = agent.visitStoreVersion;

  const auto& app = response.appConfig;
  if (!app.applicationId.empty()) attributes.ApplicationID = app.applicationId;
  // These four apply even when the server left them out: an answer without them switches
  // capturing off.
  attributes.Capture = app.capture == 1;
  attributes.CaptureCrashes = app.reportCrashes != 0;
  attributes.CaptureErrors = app.reportErrors != 0;
  attributes.TrafficControlPercentage = app.trafficControlPercentage;

  const auto& dynamic = response.dynamicConfig;
  if (!dynamic.status.empty()) attributes.Status = dynamic.status;
  if (dynamic.serverId != 0) attributes.ServerID = dynamic.serverId;
  if (dynamic.multiplicity != 0) attributes.Multiplicity = dynamic.multiplicity;

  if (response.timestamp != 0) {
    attributes.Timestamp =
        logging::Time::Utc(logging::Time::Instant(Seconds(response.timestamp / 1000)));
  }
  return attributes;
}

}  // namespace orvane
