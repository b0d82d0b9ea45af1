// WMI over the fixture tree: wmi/<namespace>/<Class>.json holds the instances of a class as a
// JSON array of objects. Files are read on every query, so that a person or a test can make
// instances appear and vanish while the agent runs.
#include "wmi/wmi.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "wmi/posix/fixture_tree.h"
#include "wmi/posix/wql_query.h"
#include "wmi/property_value.h"
#include "wmi/wmi_error.h"

namespace vantrel::wmi {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr uint16_t kVtArrayOfVariant = kVtArray | kVtVariant;

using Properties = std::vector<std::pair<std::string, PropertyValue>>;

Error FixtureError(std::string_view call, uint32_t code, const std::string& detail) {
  return ComError(call, code, std::string(WbemStatusText(code)) + " (" + detail + ")");
}

// JSON value types as WMI would hand them over: a string is text, an integer within 32 bits a
// 32-bit integer, a larger one text (as WMI gives 64-bit integers), a boolean a boolean, null an
// empty value, an array an array; {"type": "uint8", "value": 200} names any other variant type.
Expected<PropertyValue> ToPropertyValue(const json& v) {
  switch (v.type()) {
    case json::value_t::string:
      return PropertyValue{kVtBstr, v.get<std::string>()};
    case json::value_t::boolean:
      return PropertyValue{kVtBool, v.get<bool>()};
    case json::value_t::null:
      return PropertyValue{kVtNull, std::monostate{}};
    case json::value_t::array:
      return PropertyValue{kVtArrayOfVariant, std::monostate{}};
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      if (v.is_number_unsigned()
              ? v.get<uint64_t>() <= INT32_MAX
              : (v.get<int64_t>() >= INT32_MIN && v.get<int64_t>() <= INT32_MAX)) {
        return PropertyValue{kVtI4, v.get<int64_t>()};
      }
      return PropertyValue{kVtBstr, v.dump()};
    case json::value_t::number_float:
      return PropertyValue{kVtR8, v.get<double>()};
    case json::value_t::object:
      break;
    default:
      return Error{"unsupported JSON value " + v.dump()};
  }

  const auto type_it = v.find("type");
  if (type_it == v.end() || !type_it->is_string()) {
    return Error{"a typed value needs a \"type\": " + v.dump()};
  }
  const std::string type_name = type_it->get<std::string>();
  const json value = v.value("value", json());
  if (type_name == "array") return PropertyValue{kVtArrayOfVariant, std::monostate{}};
  const auto type = VarTypeFromName(type_name);
  if (!type) return Error{"unknown value type \"" + type_name + "\""};

  auto bad = [&] { return Error{"bad value for type " + type_name + ": " + value.dump()}; };
  switch (*type) {
    case kVtBstr:
      if (!value.is_string()) return bad();
      return PropertyValue{kVtBstr, value.get<std::string>()};
    case kVtBool:
      if (!value.is_boolean()) return bad();
      return PropertyValue{kVtBool, value.get<bool>()};
    case kVtI4:
      if (!value.is_number_integer() || value.get<int64_t>() < INT32_MIN ||
          value.get<int64_t>() > INT32_MAX ||
          (value.is_number_unsigned() && value.get<uint64_t>() > INT32_MAX)) {
        return bad();
      }
      return PropertyValue{kVtI4, value.get<int64_t>()};
    case kVtUi1:
      if (!value.is_number_unsigned() || value.get<uint64_t>() > 255) return bad();
      return PropertyValue{kVtUi1, value.get<uint64_t>()};
    default:
      break;
  }
  // Types that are only skipped or logged keep the value just for the log entry.
  PropertyValue out{*type, std::monostate{}};
  if (value.is_number_unsigned()) {
    out.value = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    out.value = value.get<int64_t>();
  } else if (value.is_number_float()) {
    out.value = value.get<double>();
  } else if (value.is_boolean()) {
    out.value = value.get<bool>();
  } else if (value.is_string()) {
    out.value = value.get<std::string>();
  } else if (!value.is_null()) {
    out.value = value.dump();
  }
  return out;
}

// WQL compares text without regard to letter case and converts the literal for other types.
bool Matches(const PropertyValue& value, const std::string& literal) {
  if (value.type & (kVtArray | kVtByRef)) return false;
  if (const auto* text = std::get_if<std::string>(&value.value); text && value.type == kVtBstr) {
    return fixture::EqualFold(*text, literal);
  }
  if (const auto* b = std::get_if<bool>(&value.value)) {
    if (fixture::EqualFold(literal, "true") || literal == "1") return *b;
    if (fixture::EqualFold(literal, "false") || literal == "0") return !*b;
    return false;
  }
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), number);
  if (ec != std::errc() || end != literal.data() + literal.size()) return false;
  if (const auto* n = std::get_if<int64_t>(&value.value)) return *n == number;
  if (const auto* u = std::get_if<uint64_t>(&value.value)) {
    return number >= 0 && *u == static_cast<uint64_t>(number);
  }
  return false;
}

bool Selected(const Properties& properties, const WqlQuery& query) {
  if (!query.where) return true;
  for (const auto& [name, value] : properties) {
    if (fixture::EqualFold(name, query.where->property)) {
      return Matches(value, query.where->literal);
    }
  }
  return false;
}

// A namespace path such as "root/citrix/euem" or "root\cimv2" as its folder in the tree.
std::optional<fs::path> NamespaceDir(const std::string& ns) {
  std::optional<fs::path> dir = fixture::Child(fixture::Root(), "wmi");
  if (!dir) return std::nullopt;
  size_t start = 0;
  while (true) {
    const size_t end = ns.find_first_of("/\\", start);
    const std::string_view part = std::string_view(ns).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    dir = fixture::Child(*dir, part);
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) return std::nullopt;
    if (end == std::string::npos) return dir;
    start = end + 1;
  }
}

// The instances of __NAMESPACE are the namespaces' own folders.
std::vector<std::pair<std::string, Properties>> NamespaceInstances(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dir_ec;
    if (it->is_directory(dir_ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, Properties>> out;
  for (auto& name : names) {
    out.push_back({"__NAMESPACE", Properties{{"Name", PropertyValue{kVtBstr, std::move(name)}}}});
  }
  return out;
}

// The file of a class, or the error WMI gives for an unknown class.
Expected<fs::path> ClassFile(const fs::path& dir, const std::string& cls) {
  const std::optional<fs::path> file = fixture::Child(dir, cls + ".json");
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) {
    return ComError("ExecQuery", kWbemInvalidClass, WbemStatusText(kWbemInvalidClass));
  }
  return *file;
}

Expected<std::vector<std::pair<std::string, Properties>>> ParseClassFile(
    const fs::path& file, const std::string& content) {
  const json doc = json::parse(content, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    return FixtureError("ExecQuery", kWbemFailed, file.string() + ": not a JSON array");
  }
  const std::string class_name = file.stem().string();
  std::vector<std::pair<std::string, Properties>> out;
  for (const json& object : doc) {
    if (!object.is_object()) {
      return FixtureError("ExecQuery", kWbemFailed,
                          file.string() + ": an instance is not an object");
    }
    Properties properties;
    for (const auto& [name, value] : object.items()) {
      auto converted = ToPropertyValue(value);
      if (!converted) {
        return FixtureError(
            "ExecQuery", kWbemFailed,
            file.string() + ": property " + name + ": " + converted.error().message);
      }
      properties.emplace_back(name, std::move(*converted));
    }
    out.emplace_back(class_name, std::move(properties));
  }
  return out;
}

// The instances of a class file as last parsed, for the queries with a WHERE clause: the
// logon-timing lookup of every connect asks for one instance of a class that holds one per
// session, and parsing and scanning the whole file each time would make each connect cost more
// the more sessions the host has.
struct ParsedClassFile {
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    int64_t changed = 0;  // the later of the modification and status-change times, in ns
    bool operator==(const Identity&) const = default;
  };
  Identity identity;
  int64_t readAt = 0;   // wall-clock time of the read, in ns
  std::string content;  // what was parsed
  std::vector<std::pair<std::string, Properties>> instances;
  // Per property name (folded): the instances whose value of it is text, by the folded text;
  // and those whose value is of another type, which a query tests one by one.
  struct Index {
    std::map<std::string, std::vector<size_t>> byText;
    std::vector<size_t> others;
  };
  std::map<std::string, Index> indexes;
};

std::string Fold(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

int64_t Nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::optional<ParsedClassFile::Identity> IdentityOf(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return ParsedClassFile::Identity{st.st_dev, st.st_ino, st.st_size,
                                   std::max(Nanos(st.st_mtim), Nanos(st.st_ctim))};
}

const ParsedClassFile::Index& IndexOf(ParsedClassFile& parsed, const std::string& property) {
  const std::string key = Fold(property);
  auto it = parsed.indexes.find(key);
  if (it != parsed.indexes.end()) return it->second;
  ParsedClassFile::Index& index = parsed.indexes[key];
  for (size_t i = 0; i < parsed.instances.size(); ++i) {
    // As Selected does: the first property of that name decides; none, and it is never chosen.
    for (const auto& [name, value] : parsed.instances[i].second) {
      if (!fixture::EqualFold(name, property)) continue;
      const auto* text = std::get_if<std::string>(&value.value);
      if (text != nullptr && value.type == kVtBstr) {
        index.byText[Fold(*text)].push_back(i);
      } else {
        index.others.push_back(i);
      }
      break;
    }
  }
  return index;
}

// Parsed class files by path, reused while a file is unchanged. A file counts as unchanged
// without being read when its identity, size and times are those of the parse and those times
// lie well before the read (a change in the same tick of the file system's clock would not show
// in them); otherwise it is read, and parsed again only when its content differs.
class ParsedClassFiles {
 public:
  Expected<std::vector<const std::pair<std::string, Properties>*>> Select(
      const fs::path& file, const WqlQuery& query, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock(mutex_);
    auto parsed = current(file);
    if (!parsed) return parsed.error();
    const ParsedClassFile::Index& index = IndexOf(**parsed, query.where->property);
    std::vector<size_t> chosen;
    if (auto it = index.byText.find(Fold(query.where->literal)); it != index.byText.end()) {
      chosen = it->second;
    }
    for (size_t i : index.others) {
      if (Selected((*parsed)->instances[i].second, query)) chosen.push_back(i);
    }
    std::sort(chosen.begin(), chosen.end());  // in the order of the file, as a scan gives them
    std::vector<const std::pair<std::string, Properties>*> out;
    out.reserve(chosen.size());
    for (size_t i : chosen)
      out.push_back(&(*parsed)->instances[i]);
    return out;
  }

 private:
  // Files whose times lie within this of the read may have changed unseen since.
  static constexpr int64_t kRacyNanos = 2'000'000'000;
  static constexpr size_t kMaxFiles = 8;

  Expected<ParsedClassFile*> current(const fs::path& file) {
    const auto identity = IdentityOf(file);
    auto it = files_.find(file.string());
    if (identity && it != files_.end() && it->second->identity == *identity &&
        it->second->readAt - identity->changed > kRacyNanos) {
      return it->second.get();
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto content = fixture::ReadFile(file);
    if (!content) return FixtureError("ExecQuery", kWbemFailed, content.error().message);
    if (it != files_.end() && it->second->content == *content) {
      it->second->identity = identity.value_or(ParsedClassFile::Identity{});
      it->second->readAt = Nanos(now);
      return it->second.get();
    }
    auto instances = ParseClassFile(file, *content);
    if (!instances) return instances.error();
    auto parsed = std::make_unique<ParsedClassFile>();
    parsed->identity = identity.value_or(ParsedClassFile::Identity{});
    parsed->readAt = Nanos(now);
    parsed->content = std::move(*content);
    parsed->instances = std::move(*instances);
    if (it == files_.end() && files_.size() >= kMaxFiles) files_.erase(files_.begin());
    auto& slot = files_[file.string()];
    slot = std::move(parsed);
    return slot.get();
  }

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ParsedClassFile>> files_;
};

ParsedClassFiles& SharedParsedClassFiles() {
  static ParsedClassFiles files;
  return files;
}

}  // namespace

Expected<Instances> WMI::Query(const std::string& ns, const std::string& query) {
  // No COM here; the entry is kept so that the log reads alike on both platforms.
  Log.Trace("Calling CoInitialize", {{"thread", platform::ThreadId()}});
  return QueryOpenedSession(ns, query);
}

Expected<Instances> WMI::QueryOpenedSession(const std::string& ns, const std::string& query) {
  Log.Trace("Creating WbemScripting.SWbemLocator", {{"namespace", ns}});
  Log.Trace("QueryInterface IID_IDispatch", {{"namespace", ns}});
  Log.Trace("Connecting to namespace", {{"namespace", ns}});
  const std::optional<fs::path> dir = NamespaceDir(ns);
  if (!dir)
    return ComError("ConnectServer", kWbemInvalidNamespace, WbemStatusText(kWbemInvalidNamespace));

  Log.Debug("Running query", {{"namespace", ns}, {"query", query}});
  const auto parsed = ParseWql(query);
  if (!parsed) return ComError("ExecQuery", kWbemInvalidQuery, WbemStatusText(kWbemInvalidQuery));

  std::vector<std::pair<std::string, Properties>> found;
  std::vector<const std::pair<std::string, Properties>*> selected;
  std::unique_lock<std::mutex> cached;  // keeps the selected cache entries while they are read
  if (fixture::EqualFold(parsed->className, "__NAMESPACE")) {
    found = NamespaceInstances(*dir);
  } else {
    auto file = ClassFile(*dir, parsed->className);
    if (!file) return file.error();
    if (parsed->where) {
      auto chosen = SharedParsedClassFiles().Select(*file, *parsed, cached);
      if (!chosen) return chosen.error();
      selected = std::move(*chosen);
    } else {
      auto content = fixture::ReadFile(*file);
      if (!content) return FixtureError("ExecQuery", kWbemFailed, content.error().message);
      auto instances = ParseClassFile(*file, *content);
      if (!instances) return instances.error();
      found = std::move(*instances);
    }
  }
  for (const auto& instance : found) {
    if (Selected(instance.second, *parsed)) selected.push_back(&instance);
  }

  Instances result;
  for (const auto* item : selected) {
    auto instance = std::make_shared<models::GenericInstance>();
    instance->Class = item->first;
    for (const auto& [name, value] : item->second)
      FileProperty(*instance, name, value, Log);
    result.push_back(std::move(instance));
  }
  return result;
}

}  // namespace vantrel::wmi
