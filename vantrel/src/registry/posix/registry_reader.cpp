// The registry over the fixture tree: registry/HKEY_LOCAL_MACHINE/<key path>.json holds one key
// as a JSON object of value name to string, other types as {"type": "REG_DWORD", "value": 5}.
// Each backslash of the key path is a folder.
#include "registry/registry_reader.h"

#include <filesystem>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "wmi/posix/fixture_tree.h"

namespace vantrel::registry {

namespace {

namespace fs = std::filesystem;
namespace fixture = wmi::fixture;
using nlohmann::json;

// The codes and texts Windows gives, so that log entries read alike on both platforms.
constexpr int64_t kErrorFileNotFound = 2;
constexpr int64_t kErrorUnsupportedType = 1630;

Error NotFound() {
  return Error{"The system cannot find the file specified.", kErrorFileNotFound};
}

class FixtureKey final : public RegistryKey {
 public:
  explicit FixtureKey(json values) : values_(std::move(values)) {}

  Expected<std::string> ReadString(const std::string& name) override {
    // Value names ignore letter case, as in the registry; the exact name wins.
    auto it = values_.find(name);
    if (it == values_.end()) {
      for (auto candidate = values_.begin(); candidate != values_.end(); ++candidate) {
        if (fixture::EqualFold(candidate.key(), name)) {
          it = candidate;
          break;
        }
      }
    }
    if (it == values_.end()) return NotFound();
    const json* text = nullptr;
    if (it->is_string()) {
      text = &*it;
    } else if (it->is_object()) {
      // Anything but a string type with a string value is data of another type, however the
      // file spells it.
      const auto type = it->find("type");
      const auto value = it->find("value");
      if (type != it->end() && type->is_string() &&
          (*type == "REG_SZ" || *type == "REG_EXPAND_SZ") && value != it->end() &&
          value->is_string()) {
        text = &*value;
      }
    }
    if (text == nullptr) return Error{"Data of this type is not supported.", kErrorUnsupportedType};
    // Registry strings end at their first NUL.
    const std::string& s = text->get_ref<const std::string&>();
    return s.substr(0, s.find('\0'));
  }

 private:
  json values_;
};

class FixtureRegistryReader final : public RegistryReader {
 public:
  Expected<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) override {
    std::optional<fs::path> at = fixture::Child(fixture::Root(), "registry");
    if (at) at = fixture::Child(*at, "HKEY_LOCAL_MACHINE");
    size_t start = 0;
    while (at) {
      const size_t end = path.find('\\', start);
      const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
      if (end == std::string::npos) {
        // Checked on its own, as the ".json" suffix could turn ".." into a harmless name.
        if (!fixture::SafeComponent(part)) return NotFound();
        // A key that has sub-keys but no values of its own is only a folder.
        if (auto folder = fixture::Child(*at, part);
            folder && fs::is_directory(*folder) && !fixture::Child(*at, part + ".json")) {
          return std::unique_ptr<RegistryKey>(std::make_unique<FixtureKey>(json::object()));
        }
        at = fixture::Child(*at, part + ".json");
        break;
      }
      at = fixture::Child(*at, part);
      start = end + 1;
    }
    std::error_code ec;
    if (!at || !fs::is_regular_file(*at, ec)) return NotFound();
    auto content = fixture::ReadFile(*at);
    if (!content) return Error{content.error().message, content.error().code};
    json values = json::parse(*content, nullptr, false);
    if (values.is_discarded() || !values.is_object()) {
      return Error{at->string() + ": not a JSON object", 13};  // ERROR_INVALID_DATA
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<FixtureKey>(std::move(values)));
  }
};

}  // namespace

std::unique_ptr<RegistryReader> NewPlatformRegistryReader() {
  return std::make_unique<FixtureRegistryReader>();
}

}  // namespace vantrel::registry
