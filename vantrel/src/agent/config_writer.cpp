#include "agent/config_writer.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/logger.h"
#include "platform/file_replace.h"

namespace vantrel::agent {
namespace {

using Json = nlohmann::ordered_json;

enum class Kind { Url, Text, Secret, Switch, Level };

struct Key {
  std::string_view property;
  std::string_view json;
  Kind kind;
};

constexpr Key kKeys[] = {
    {"BEACON_URL", "orvane_beacon_url", Kind::Url},
    {"APPLICATION_ID", "orvane_application_id", Kind::Text},
    {"PROXY_ADDRESS", "orvane_proxy_address", Kind::Text},
    {"PROXY_USERNAME", "orvane_proxy_username", Kind::Text},
    {"PROXY_PASSWORD", "orvane_proxy_password", Kind::Secret},
    {"VERIFY_CERTIFICATES", "orvane_verify_certificates", Kind::Switch},
    {"USE_HALYARD_ENDPOINTS", "orvane_use_halyard_endpoints", Kind::Switch},
    {"LOG_LEVEL", "log_level", Kind::Level},
    {"CAPTURE_USER_DATA", "orvane_capture_user_data", Kind::Switch},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const Key* FindKey(std::string_view name) {
  const std::string lower = Lower(name);
  for (const Key& key : kKeys) {
    if (lower == Lower(key.property) || lower == key.json) return &key;
  }
  return nullptr;
}

std::optional<bool> ParseSwitch(std::string_view value) {
  const std::string lower = Lower(value);
  if (lower == "true" || lower == "1" || lower == "yes") return true;
  if (lower == "false" || lower == "0" || lower == "no") return false;
  return std::nullopt;
}

bool IsHttpUrl(std::string_view value) {
  for (std::string_view scheme : {"http://", "https://"}) {
    const std::string lower = Lower(value.substr(0, scheme.size()));
    if (lower != scheme) continue;
    const std::string_view rest = value.substr(scheme.size());
    const size_t hostEnd = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, hostEnd);
    return !authority.empty() && authority.find(' ') == std::string_view::npos &&
           authority.front() != ':';
  }
  return false;
}

bool HasControlCharacter(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Why `value` does not fit `key`, or nothing when it does.
std::optional<std::string> Problem(const Key& key, std::string_view value) {
  // The password's value is never quoted.
  const std::string shown = key.kind == Kind::Secret ? "" : fmt::format(", not \"{}\"", value);
  if (HasControlCharacter(value)) {
    return fmt::format("{} must not hold control characters", key.property);
  }
  switch (key.kind) {
    case Kind::Url:
      if (!IsHttpUrl(value)) {
        return fmt::format("{} must be an http:// or https:// URL with a host{}", key.property,
                           shown);
      }
      break;
    case Kind::Switch:
      if (!ParseSwitch(value)) {
        return fmt::format("{} must be true or false (or 1 or 0){}", key.property, shown);
      }
      break;
    case Kind::Level:
      if (!logging::ParseLevel(value)) {
        return fmt::format(
            "{} must be one of trace, debug, info, warn, warning, error, fatal, panic{}",
            key.property, shown);
      }
      break;
    case Kind::Text:
    case Kind::Secret:
      break;
  }
  return std::nullopt;
}

Json ValueOf(const Key& key, const std::string& value) {
  if (key.kind == Kind::Switch) return *ParseSwitch(value);
  if (key.kind == Kind::Level) return Lower(value);
  return value;
}

// The file's JSON object, an empty one when there is no file, or why it cannot be used.
Expected<Json> ReadObject(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return Json::object();
  std::FILE* file = nullptr;
#ifdef _WIN32
  file = _wfopen(path.c_str(), L"rb");
#else
  file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) return Error{fmt::format("cannot open {}", path.string()), errno};
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return Error{fmt::format("cannot read {}", path.string())};
  // Without exceptions, and without the parser's message, which may quote the password.
  Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    return Error{fmt::format("{} is not valid JSON; correct or remove it first", path.string())};
  }
  if (!document.is_object()) {
    return Error{
        fmt::format("{} does not hold a JSON object; correct or remove it first", path.string())};
  }
  return document;
}

}  // namespace

const std::vector<std::string_view>& SettingNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const Key& key : kKeys)
      out.push_back(key.property);
    return out;
  }();
  return names;
}

Expected<std::vector<Setting>> ParseSettingArguments(const std::vector<std::string>& args) {
  std::vector<Setting> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      return Error{fmt::format("argument {} is not KEY=VALUE", i + 1)};
    }
    settings.push_back({args[i].substr(0, eq), args[i].substr(eq + 1)});
  }
  return settings;
}

Status CheckSettings(const std::vector<Setting>& settings) {
  for (const Setting& setting : settings) {
    const Key* key = FindKey(setting.name);
    if (key == nullptr) {
      std::string known;
      for (std::string_view name : SettingNames())
        known += (known.empty() ? "" : ", ") + std::string(name);
      return Error{fmt::format("unknown setting \"{}\"; the settings are {}",
                               HasControlCharacter(setting.name) ? "?" : setting.name, known)};
    }
    if (auto problem = Problem(*key, setting.value)) return Error{*problem};
  }
  return {};
}

Status WriteSettings(const std::filesystem::path& path, const std::vector<Setting>& settings) {
  if (settings.empty()) return {};
  if (Status checked = CheckSettings(settings); !checked) return checked;
  Expected<Json> read = ReadObject(path);
  if (!read) return read.error();
  Json& document = *read;

  for (const Setting& setting : settings) {
    const Key& key = *FindKey(setting.name);
    bool found = false;
    for (auto& [name, value] : document.items()) {
      if (Lower(name) != key.json) continue;
      value = ValueOf(key, setting.value);
      found = true;
    }
    if (!found) document[std::string(key.json)] = ValueOf(key, setting.value);
  }

  std::string text;
  try {
    text = document.dump(2) + "\n";
  } catch (const Json::type_error&) {
    return Error{"a value is not valid UTF-8 text"};
  }
  Status replaced = platform::ReplaceFileAtomically(path, text);
  if (!replaced)
    return Error{fmt::format("cannot write {}: {}", path.string(), replaced.error().message),
                 replaced.error().code};
  return {};
}

std::string SetKeys(const std::vector<Setting>& settings) {
  std::string out;
  for (const Setting& setting : settings) {
    const Key* key = FindKey(setting.name);
    out += (out.empty() ? "" : ", ") + std::string(key ? key->json : "?");
  }
  return out;
}

int SetConfigCommand(const std::filesystem::path& configDir, const std::vector<std::string>& args,
                     std::FILE* out, std::FILE* err) {
  Expected<std::vector<Setting>> settings = ParseSettingArguments(args);
  if (settings && settings->empty()) settings = Error{"no KEY=VALUE given"};
  if (settings) {
    if (Status checked = CheckSettings(*settings); !checked) settings = checked.error();
  }
  if (!settings) {
    std::string names;
    for (std::string_view name : SettingNames())
      names += fmt::format(" {}", name);
    fmt::print(err, "--set-config: {}\nUsage: vantrel.exe --set-config KEY=VALUE ...\nKEY:{}\n",
               settings.error().message, names);
    return 2;
  }
  const std::filesystem::path path = configDir / "config.json";
  if (Status written = WriteSettings(path, *settings); !written) {
    fmt::print(err, "--set-config: {}\n", written.error().message);
    return 1;
  }
  fmt::print(out, "{}: set {}\n", path.string(), SetKeys(*settings));
  return 0;
}

}  // namespace vantrel::agent
