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

#include "models/generic_instance.h"

namespace vantrel::fuzz {

// Splits off the first line of `text`.
inline std::string_view FirstLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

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
    int32_t number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec == std::errc() && end == value.data() + value.size()) {
      instance.Int32Properties[name] = number;
    }
    if (value == "true" || value == "false") instance.BoolProperties[name] = value == "true";
    if (value.find(';') != std::string_view::npos) {
      auto& list = instance.StringArrayProperties[name];
      std::string_view rest = value;
      for (;;) {
        const size_t semicolon = rest.find(';');
        list.emplace_back(rest.substr(0, semicolon));
        if (semicolon == std::string_view::npos) break;
        rest.remove_prefix(semicolon + 1);
      }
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
