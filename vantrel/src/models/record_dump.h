#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "logging/time.h"

namespace vantrel::models {

// Builds the one-line dump of a record for log fields: "{Name:value Name:value}", fields in the
// order they are added, maps as "map[key:value key:value]" sorted by key, lists as "[a b]",
// times in their date and time text. Nothing reads the dump back, so values are not quoted.
class RecordDump {
 public:
  RecordDump& Add(std::string_view name, std::string_view value);
  RecordDump& Add(std::string_view name, const char* value) {
    return Add(name, std::string_view(value));
  }
  RecordDump& Add(std::string_view name, const std::string& value) {
    return Add(name, std::string_view(value));
  }
  RecordDump& Add(std::string_view name, int32_t value);
  RecordDump& Add(std::string_view name, bool value);
  RecordDump& Add(std::string_view name, const logging::Time& value);
  RecordDump& Add(std::string_view name, const std::vector<std::string>& value);
  RecordDump& Add(std::string_view name, const std::map<std::string, std::string>& value);
  RecordDump& Add(std::string_view name, const std::map<std::string, int32_t>& value);
  RecordDump& Add(std::string_view name, const std::map<std::string, bool>& value);
  RecordDump& Add(std::string_view name, const std::map<std::string, logging::Time>& value);
  RecordDump& Add(std::string_view name,
                  const std::map<std::string, std::vector<std::string>>& value);

  // The finished dump.
  std::string str() const { return text_ + "}"; }

 private:
  void Name(std::string_view name);

  std::string text_ = "{";
};

}  // namespace vantrel::models
