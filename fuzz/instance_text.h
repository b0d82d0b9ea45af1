#pragma once

// WMI instances written as text, for the targets that take instances:
//
//   Citrix_Euem_ClientConnect        the first line: the class (after any event mark)
//   SessionID=3                      then one property per line, name=value
//   Timestamp=20200601120000.000000+000
//
// In a value, "\xHH" stands for the byte HH (a line break is "\x0a"). Every value is a text
// property; one that reads as a 32-bit integer is an integer property as
// well, "true" and "false" booleans as well, and one holding ';' a list of texts as well, so
// that each parser finds the property in the form it reads.

#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "models/generic_instance.h"

namespace vantrel::fuzz {

inline std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t byte = 0;
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const auto [end, ec] = std::from_chars(text.data() + i + 2, text.data() + i + 4, byte, 16);
      if (ec == std::errc() && end == text.data() + i + 4) {
        out += static_cast<char>(byte);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The properties of `text`, one name=value per line, filed into `instance`.
inline void FileProperties(std::string_view text, models::GenericInstance& instance) {
  while (!text.empty()) {
    const std::string_view line = FirstLine(text);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string name(line.substr(0, eq));
    const std::string unescaped = Unescape(line.substr(eq + 1));
    const std::string_view value = unescaped;
    instance.StringProperties[name] = unescaped;
    if (const auto number = Number<int32_t>(value)) instance.Int32Properties[name] = *number;
    if (value == "true" || value == "false") instance.BoolProperties[name] = value == "true";
    if (value.find(';') != std::string_view::npos) {
      auto& list = instance.StringArrayProperties[name];
      for (const std::string_view item : Split(value, ';'))
        list.emplace_back(item);
    }
  }
}

// An instance whose class is the first line of `text`.
inline models::GenericInstancePtr ParseInstance(std::string_view text) {
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = std::string(FirstLine(text));
  FileProperties(text, *instance);
  return instance;
}

}  // namespace vantrel::fuzz
