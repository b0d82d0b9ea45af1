/*
 * Checks named settings against one table, kKeys, and writes them into a JSON configuration file,
 * leaving its other keys in place. On the command line, SetConfigCommand parses and checks the
 * arguments before it calls WriteSettings; other callers can hand WriteSettings a list directly,
 * since it checks again. WriteSettings then locks, reads, changes and replaces the file, in that
 * order. Errors come back as Status or Expected values whose messages leave out passwords.
 */
#include "agent/config_writer.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logging/logger.h"
#include "orvane/proxy_url.h"
#include "platform/file_replace.h"
#include "platform/platform.h"
#include "utils/json_depth.h"

namespace vantrel::agent {
namespace {

using Json = nlohmann::ordered_json;

// The kind decides how a value is checked, which JSON type it gets and how much of it an error
// message may show.
enum class Kind { Url, Text, Secret, Switch, Level };

struct Key {
  std::string_view property;
  std::string_view json;
  Kind kind;
};

// The names in the second column must be lower case: FindKey and WriteSettings lower the other
// side of the comparison but not these. A new row is enough to make a setting known to the checks,
// the usage text and SettingNames.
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
  // The lambda below takes unsigned char because std::tolower is undefined for negative values,
  // which bytes above 0x7f would be as a signed char.
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Either name will do, in any case: "beacon_url" and "ORVANE_BEACON_URL" both find the first row.
// The result points into kKeys, so it stays valid; null means an unknown name.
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

// A host name as the transport takes it: letters, digits, "-", "." and "_", or non-ASCII
// (internationalised) bytes; no escapes, which would hide what the name holds.
bool IsHostName(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c >= 0x80;
  });
}

// An http:// or https:// URL with a host and a valid port, parsed as the SDK parses the addresses
// it connects to.
bool IsHttpUrl(std::string_view value) {
  const std::string lower = Lower(value.substr(0, value.find("://")));
  if (lower != "http" && lower != "https") return false;
  if (value.find(' ') != std::string_view::npos) return false;
  const std::optional<orvane::ProxyURL> url = orvane::ProxyURL::Parse(value);
  // A bracketed host has been checked as an IPv6 address.
  return url && (url->host.find(':') != std::string::npos || IsHostName(url->host));
}

bool HasControlCharacter(std::string_view value) {
  return std::any_of(value.begin(), value.end(),
                     [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Whether `text` is UTF-8, as JSON text must be.
bool IsUtf8(std::string_view text) {
  // dump throws a type_error when a string is not valid UTF-8, so a trial dump serves as the
  // check.
  try {
    (void)Json(std::string(text)).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Why `value` does not fit `key`, or nothing when it does.
std::optional<std::string> Problem(const Key& key, std::string_view value) {
  // These two checks come first, and their messages name only the property, so that the later
  // messages can quote a value that is printable UTF-8.
  if (HasControlCharacter(value)) {
    return fmt::format("{} must not hold control characters", key.property);
  }
  if (!IsUtf8(value)) return fmt::format("{} must be UTF-8 text", key.property);
  // The password is never quoted, nor a URL's user information, which may hold one.
  std::string shown;
  if (key.kind == Kind::Url) {
    shown = fmt::format(", not \"{}\"", orvane::RedactProxyURL(value));
  } else if (key.kind != Kind::Secret) {
    shown = fmt::format(", not \"{}\"", value);
  }
  switch (key.kind) {
    case Kind::Url:
      if (!IsHttpUrl(value)) {
        return fmt::format("{} must be an http:// or https:// URL with a host and a valid port{}",
                           key.property, shown);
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
    // Anything that passed the first two checks will do, even an empty value: "PROXY_PASSWORD="
    // stores an empty string.
    case Kind::Text:
    case Kind::Secret:
      break;
  }
  return std::nullopt;
}

// Only for values that CheckSettings has accepted, as ParseSwitch's result is used without a test.
// "Yes" becomes the JSON boolean true, "WARN" the string "warn".
Json ValueOf(const Key& key, const std::string& value) {
  if (key.kind == Kind::Switch) return *ParseSwitch(value);
  if (key.kind == Kind::Level) return Lower(value);
  return value;
}

// The file's JSON object, an empty one when there is no file, or why it cannot be used.
Expected<Json> ReadObject(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a missing file is not taken for "no file"
  // but goes on to the read, which is told to refuse links. Other errors also go on to the read,
  // which then reports them.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
    return Json::object();
  }
  Expected<std::string> text = platform::ReadRegularFile(path, platform::Links::Refuse);
  if (!text) return text.error();
  // Measured on the raw text, before a document is built from it.
  if (utils::NestedDeeperThan(*text, kMaxConfigDepth)) {
    return Error{fmt::format("{} is nested deeper than {} levels; correct or remove it first",
                             path.string(), kMaxConfigDepth)};
  }
  // Without exceptions, and without the parser's message, which may quote the password.
  Json document = Json::parse(*text, nullptr, false);
  // With exceptions turned off, a failed parse comes back as a discarded value.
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
  // Built on the first call and kept. The views point at string literals in kKeys, so they stay
  // valid for the whole run.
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
    // Only the first "=" separates, so "PROXY_PASSWORD=a=b" gives the value "a=b". An argument
    // that starts with "=" has no key and is refused.
    const size_t eq = args[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      // Gives the argument's position, counted from 1, and not its text, which could be a
      // password.
      return Error{fmt::format("argument {} is not KEY=VALUE", i + 1)};
    }
    settings.push_back({args[i].substr(0, eq), args[i].substr(eq + 1)});
  }
  return settings;
}

// Stops at the first setting that does not fit, so the error speaks of that one alone.
Status CheckSettings(const std::vector<Setting>& settings) {
  for (const Setting& setting : settings) {
    const Key* key = FindKey(setting.name);
    if (key == nullptr) {
      std::string known;
      for (std::string_view name : SettingNames())
        known += (known.empty() ? "" : ", ") + std::string(name);
      // A name that could garble the terminal or log is shown as "?".
      const bool quotable = !HasControlCharacter(setting.name) && IsUtf8(setting.name);
      return Error{fmt::format("unknown setting \"{}\"; the settings are {}",
                               quotable ? setting.name : "?", known)};
    }
    if (auto problem = Problem(*key, setting.value)) return Error{*problem};
  }
  return {};
}

Status WriteSettings(const std::filesystem::path& path, const std::vector<Setting>& settings) {
  // With nothing to set, the file is neither locked nor created.
  if (settings.empty()) return {};
  // The loop below relies on this check: it uses FindKey's and ParseSwitch's results without
  // testing them.
  if (Status checked = CheckSettings(settings); !checked) return checked;
  // Held until the new file has taken the old one's place.
  const Expected<platform::FileWriteLock> lock = platform::LockForWriting(path, kConfigLockWait);
  if (!lock) return lock.error();
  // Read under the lock, so that a change by another writer that takes the lock cannot fall
  // between this read and the replacement and be lost.
  Expected<Json> read = ReadObject(path);
  if (!read) return read.error();
  Json& document = *read;

  for (const Setting& setting : settings) {
    const Key& key = *FindKey(setting.name);
    bool found = false;
    // Each spelling of the key in the file gets the value, so "Log_Level" and "log_level" cannot
    // end up disagreeing, and each keeps its name and place. Only when there is none is the key
    // added, at the end. If a setting is given twice, the last one wins.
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
  // Adds the path to the message but keeps the error code for the caller.
  if (!replaced)
    return Error{fmt::format("cannot write {}: {}", path.string(), replaced.error().message),
                 replaced.error().code};
  return {};
}

// Lists the JSON keys and no values, so the text can go into logs: "orvane_beacon_url, log_level".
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
  // Parsing errors, an empty list and failed checks all end up in `settings`, so the single block
  // below prints the usage for each of them.
  if (settings && settings->empty()) settings = Error{"no KEY=VALUE given"};
  if (settings) {
    // Checked here although WriteSettings does it too, so that a bad value gives the usage text
    // and exit code 2, while a failure to lock, read or write the file gives 1.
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
