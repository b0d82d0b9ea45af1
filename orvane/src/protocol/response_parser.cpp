#include "protocol/response_parser.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "protocol/decimal_integer.h"

namespace orvane {
namespace {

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
using FieldList = std::vector<Field>;
// Where a JSON value goes: an integer, a boolean, a text, or the fields of a nested object.
struct Field {
  std::string_view name;
  std::variant<int64_t*, bool*, std::string*, const FieldList*> target;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Decodes a JSON answer straight into its fields while the parser reads it, so that nothing of
// the document is kept but the values the SDK uses: nesting costs one entry per level and is
// bounded, and many keys cost no more than reading them. Keys match without regard to case and
// in document order, so a later key wins; unknown keys are skipped whatever they hold, and null
// leaves a field as it is. The first value of the wrong type for its field, a nesting deeper than
// MAX_RESPONSE_JSON_DEPTH or a syntax error stops the decoding with `error` set; the error names
// the key or the position and what was wrong, never the value.
class Decoder {
 public:
  using Json = nlohmann::json;

  explicit Decoder(const FieldList& root) : root_(root) {}

  const std::string& error() const { return error_; }

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool value) {
    if (bool* target = targetOf<bool*>(Kind::Boolean)) *target = value;
    return error_.empty();
  }
  bool number_integer(Json::number_integer_t value) {
    if (int64_t* target = targetOf<int64_t*>(Kind::Integer)) *target = value;
    return error_.empty();
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    const bool fits = value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (int64_t* target = targetOf<int64_t*>(fits ? Kind::Integer : Kind::Number)) {
      *target = static_cast<int64_t>(value);
    }
    return error_.empty();
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Kind::Number); }
  bool string(Json::string_t& value) {
    if (std::string* target = targetOf<std::string*>(Kind::String)) *target = std::move(value);
    return error_.empty();
  }
  bool binary(Json::binary_t&) { return scalar(Kind::Number); }

  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& name) {
    Frame& frame = stack_.back();
    frame.pending = nullptr;
    if (frame.fields == nullptr) return true;
    for (const Field& field : *frame.fields) {
      if (EqualsIgnoreCase(name, field.name)) {
        frame.pending = &field;
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ = fmt::format("syntax error at byte {}", position);
    return false;
  }

 private:
  enum class Kind { Null, Boolean, Integer, Number, String, Object, Array };

  // One open object or array; `fields` is null where the values are skipped (arrays, unknown
  // keys), `pending` the field the next value goes to.
  struct Frame {
    const FieldList* fields = nullptr;
    std::string path;
    const Field* pending = nullptr;
  };

  static const char* Name(Kind kind) {
    switch (kind) {
      case Kind::Null:
        return "null";
      case Kind::Boolean:
        return "boolean";
      case Kind::Integer:
      case Kind::Number:
        return "number";
      case Kind::String:
        return "string";
      case Kind::Object:
        return "object";
      case Kind::Array:
        return "array";
    }
    return "value";
  }

  static const char* Wanted(const Field& field) {
    if (std::holds_alternative<int64_t*>(field.target)) return "64-bit integer";
    if (std::holds_alternative<bool*>(field.target)) return "boolean";
    if (std::holds_alternative<std::string*>(field.target)) return "text";
    return "object";
  }

  // The field the value at hand goes to: null when it is skipped (unknown key, inside an array,
  // a null value). Takes the pending key, so each key receives one value.
  const Field* fieldFor(Kind kind) {
    if (stack_.empty()) {
      if (kind != Kind::Null) typeError(kind, "the response", "object");
      return nullptr;
    }
    const Field* field = stack_.back().pending;
    stack_.back().pending = nullptr;
    return kind == Kind::Null ? nullptr : field;
  }

  std::string pathOf(const Field& field) const {
    const std::string& parent = stack_.back().path;
    return parent.empty() ? std::string(field.name) : parent + "." + std::string(field.name);
  }

  void typeError(Kind kind, std::string_view path, std::string_view wanted) {
    error_ = fmt::format("cannot decode {} into {} ({})", Name(kind), path, wanted);
  }

  // Where a scalar of `kind` goes when its field holds a T: null when the value is skipped or
  // has the wrong type for its field (then `error_` is set).
  template <typename T>
  T targetOf(Kind kind) {
    const Field* field = fieldFor(kind);
    if (field == nullptr) return nullptr;
    const T* target = std::get_if<T>(&field->target);
    if (target == nullptr || (kind == Kind::Number && std::is_same_v<T, int64_t*>)) {
      typeError(kind, pathOf(*field), Wanted(*field));
      return nullptr;
    }
    return *target;
  }

  // A value that no field takes: fine where it is skipped, a type error anywhere else.
  bool scalar(Kind kind) {
    if (const Field* field = fieldFor(kind)) typeError(kind, pathOf(*field), Wanted(*field));
    return error_.empty();
  }

  bool open(Kind kind) {
    if (stack_.size() >= MAX_RESPONSE_JSON_DEPTH) {
      error_ = fmt::format("nested deeper than {} levels", MAX_RESPONSE_JSON_DEPTH);
      return false;
    }
    Frame frame;
    if (stack_.empty()) {
      if (kind != Kind::Object) {
        typeError(kind, "the response", "object");
        return false;
      }
      frame.fields = &root_;
    } else if (const Field* field = fieldFor(kind)) {
      frame.path = pathOf(*field);
      const auto* nested = std::get_if<const FieldList*>(&field->target);
      if (nested == nullptr || kind != Kind::Object) {
        typeError(kind, frame.path, Wanted(*field));
        return false;
      }
      frame.fields = *nested;
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    if (!stack_.empty()) stack_.pop_back();
    return true;
  }

  const FieldList& root_;
  std::vector<Frame> stack_;
  std::string error_;
};

// Clamps a value the server sent to [low, high], with a warning naming the key when it had to.
// `sent` is the number as the server wrote it, `value` the same in the SDK's unit.
template <typename T>
T Clamped(logging::Logger* log, std::string_view key, int64_t sent, T value, T low, T high) {
  const T result = value < low ? low : (high < value ? high : value);
  if (result != value && log != nullptr) {
    log->Warn("Server value out of range, clamped",
              {{"key", key}, {"using", result}, {"value", sent}});
  }
  return result;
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

  if (auto v = integer("bl")) {
    attributes.MaxBeaconSizeInBytes = Clamped(log_.get(), "bl", *v, SaturatingMultiply(*v, 1024),
                                              MIN_BEACON_SIZE_BYTES, MAX_BEACON_SIZE_BYTES);
  }
  if (auto v = integer("si")) {
    attributes.SendInterval =
        Clamped(log_.get(), "si", *v, Seconds(*v), MIN_SEND_INTERVAL, MAX_SEND_INTERVAL);
  }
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
  auto& agent = response.mobileAgentConfig;
  auto& app = response.appConfig;
  auto& dynamic = response.dynamicConfig;
  const FieldList replayFields = {
      {"capture", &app.replayConfig.capture},
      {"imageRetentionTimeInMinutes", &app.replayConfig.imageRetentionTimeInMinutes}};
  const FieldList agentFields = {{"maxBeaconSizeKb", &agent.maxBeaconSizeKb},
                                 {"selfmonitoring", &agent.selfmonitoring},
                                 {"maxSessionDurationMins", &agent.maxSessionDurationMins},
                                 {"maxEventsPerSession", &agent.maxEventsPerSession},
                                 {"sessionTimeoutSec", &agent.sessionTimeoutSec},
                                 {"sendIntervalSec", &agent.sendIntervalSec},
                                 {"visitStoreVersion", &agent.visitStoreVersion},
                                 {"maxCachedCrashesCount", &agent.maxCachedCrashesCount}};
  const FieldList appFields = {{"capture", &app.capture},
                               {"captureLifecycle", &app.captureLifecycle},
                               {"reportCrashes", &app.reportCrashes},
                               {"reportErrors", &app.reportErrors},
                               {"trafficControlPercentage", &app.trafficControlPercentage},
                               {"replayConfig", &replayFields},
                               {"applicationId", &app.applicationId}};
  const FieldList dynamicFields = {{"serverId", &dynamic.serverId},
                                   {"switchServer", &dynamic.switchServer},
                                   {"multiplicity", &dynamic.multiplicity},
                                   {"status", &dynamic.status}};
  const FieldList rootFields = {{"mobileAgentConfig", &agentFields},
                                {"appConfig", &appFields},
                                {"dynamicConfig", &dynamicFields},
                                {"timestamp", &response.timestamp}};

  Decoder decoder(rootFields);
  std::string error;
  try {
    // A JSON null document decodes to nothing, like an empty object.
    if (!nlohmann::json::sax_parse(body, &decoder)) error = decoder.error();
  } catch (const nlohmann::json::exception&) {
    error = "the decoder failed";
  }
  if (!error.empty()) {
    if (log_) log_->Error("could not parse the JSON response", {{"error", error}});
    return DefaultResponseAttributes();
  }

  ResponseAttributes attributes = DefaultResponseAttributes();
  logging::Logger* log = log_.get();
  if (agent.maxBeaconSizeKb != 0) {
    attributes.MaxBeaconSizeInBytes =
        Clamped(log, "mobileAgentConfig.maxBeaconSizeKb", agent.maxBeaconSizeKb,
                SaturatingMultiply(agent.maxBeaconSizeKb, 1024), MIN_BEACON_SIZE_BYTES,
                MAX_BEACON_SIZE_BYTES);
  }
  if (agent.maxSessionDurationMins != 0) {
    const auto duration = Seconds(SaturatingMultiply(agent.maxSessionDurationMins, 60));
    attributes.MaxSessionDuration = Clamped(
        log, "mobileAgentConfig.maxSessionDurationMins", agent.maxSessionDurationMins, duration,
        std::min(duration, std::chrono::nanoseconds::zero()), MAX_SESSION_SPLIT_LIMIT);
  }
  if (agent.maxEventsPerSession != 0) attributes.MaxEventsPerSession = agent.maxEventsPerSession;
  if (agent.sendIntervalSec != 0) {
    attributes.SendInterval =
        Clamped(log, "mobileAgentConfig.sendIntervalSec", agent.sendIntervalSec,
                Seconds(agent.sendIntervalSec), MIN_SEND_INTERVAL, MAX_SEND_INTERVAL);
  }
  if (agent.sessionTimeoutSec != 0) {
    const auto timeout = Seconds(agent.sessionTimeoutSec);
    attributes.SessionTimeout =
        Clamped(log, "mobileAgentConfig.sessionTimeoutSec", agent.sessionTimeoutSec, timeout,
                std::min(timeout, std::chrono::nanoseconds::zero()), MAX_SESSION_SPLIT_LIMIT);
  }
  if (agent.visitStoreVersion != 0) attributes.VisitStoreVersion = agent.visitStoreVersion;

  if (!app.applicationId.empty()) attributes.ApplicationID = app.applicationId;
  // These four apply even when the server left them out: an answer without them switches
  // capturing off.
  attributes.Capture = app.capture == 1;
  attributes.CaptureCrashes = app.reportCrashes != 0;
  attributes.CaptureErrors = app.reportErrors != 0;
  attributes.TrafficControlPercentage = app.trafficControlPercentage;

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
