#include "models/generic_instance.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "models/record_dump.h"
#include "platform/platform.h"

namespace vantrel::models {

std::string GenericInstance::Serialize() const {
  // Only the values count, so that the text does not depend on how WMI names or types them.
  std::vector<std::string> values;
  values.reserve(StringProperties.size() + TimeProperties.size() + Int32Properties.size() +
                 BoolProperties.size());
  for (const auto& [key, value] : StringProperties)
    values.push_back(value);
  for (const auto& [key, value] : TimeProperties)
    values.push_back(value.String());
  for (const auto& [key, value] : Int32Properties)
    values.push_back(std::to_string(value));
  for (const auto& [key, value] : BoolProperties)
    values.emplace_back(value ? "true" : "false");
  // std::string compares as unsigned bytes (char_traits<char>::lt), independent of locale.
  std::sort(values.begin(), values.end());

  size_t size = 0;
  for (const auto& v : values)
    size += v.size();
  std::string text;
  text.reserve(size);
  for (const auto& v : values)
    text += v;
  return text;
}

std::string GenericInstance::Hash() const {
  return platform::Md5Hex(Serialize());
}

std::string GenericInstance::Dump() const {
  return RecordDump()
      .Add("Class", Class)
      .Add("StringProperties", StringProperties)
      .Add("Int32Properties", Int32Properties)
      .Add("TimeProperties", TimeProperties)
      .Add("StringArrayProperties", StringArrayProperties)
      .Add("BoolProperties", BoolProperties)
      .str();
}

std::string GenericInstance::ToJson() const {
  // ordered_json keeps the fields in declaration order; the members of each map come out of
  // std::map already sorted by key.
  auto objectOf = [](const auto& map, auto convert) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, value] : map)
      out[key] = convert(value);
    return out;
  };
  auto same = [](const auto& v) { return v; };

  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["Class"] = Class;
  json["StringProperties"] = objectOf(StringProperties, same);
  json["Int32Properties"] = objectOf(Int32Properties, same);
  json["TimeProperties"] =
      objectOf(TimeProperties, [](const logging::Time& t) { return t.Rfc3339Nano(); });
  json["StringArrayProperties"] = objectOf(StringArrayProperties, same);
  json["BoolProperties"] = objectOf(BoolProperties, same);
  // Text that is not valid UTF-8 is written with replacement characters rather than failing.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vantrel::models
