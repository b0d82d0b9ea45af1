/*
 * Builds a record's dump by appending to one string. Each Add for a number, flag, time, list or
 * map first turns its value into text with Text or MapText, then hands it to the string_view
 * overload, which writes the name through Name and then the value. Each call returns the same
 * object, so calls chain in the order the fields should appear.
 */
#include "models/record_dump.h"

namespace vantrel::models {
namespace {

std::string Text(std::string_view s) {
  return std::string(s);
}
std::string Text(int32_t n) {
  return std::to_string(n);
}
std::string Text(bool b) {
  return b ? "true" : "false";
}
std::string Text(const logging::Time& t) {
  return t.String();
}
std::string Text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out + "]";
}

// The Text overloads must stay declared above this template: for standard types such as int32_t or
// std::vector, argument-dependent lookup would not find later ones in this namespace. An empty map
// gives "map[]"; {a: 1, b: 2} gives "map[a:1 b:2]".
template <class V>
std::string MapText(const std::map<std::string, V>& map) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += Text(value);
  }
  return out + "]";
}

}  // namespace

void RecordDump::Name(std::string_view name) {
  // text_ starts as "{", so a size of 1 means no field has been added and no space is due: "{"
  // becomes "{A:", while "{A:1" becomes "{A:1 B:".
  if (text_.size() > 1) text_ += ' ';
  text_ += name;
  text_ += ':';
}

RecordDump& RecordDump::Add(std::string_view name, std::string_view value) {
  Name(name);
  text_ += value;
  return *this;
}

RecordDump& RecordDump::Add(std::string_view name, int32_t value) {
  // The view points into a temporary string that lives until this statement ends, by which time
  // the called overload has copied its characters.
  return Add(name, std::string_view(Text(value)));
}

RecordDump& RecordDump::Add(std::string_view name, bool value) {
  return Add(name, std::string_view(Text(value)));
}

RecordDump& RecordDump::Add(std::string_view name, const logging::Time& value) {
  return Add(name, std::string_view(Text(value)));
}

RecordDump& RecordDump::Add(std::string_view name, const std::vector<std::string>& value) {
  return Add(name, std::string_view(Text(value)));
}

RecordDump& RecordDump::Add(std::string_view name,
                            const std::map<std::string, std::string>& value) {
  return Add(name, std::string_view(MapText(value)));
}

RecordDump& RecordDump::Add(std::string_view name, const std::map<std::string, int32_t>& value) {
  return Add(name, std::string_view(MapText(value)));
}

RecordDump& RecordDump::Add(std::string_view name, const std::map<std::string, bool>& value) {
  return Add(name, std::string_view(MapText(value)));
}

RecordDump& RecordDump::Add(std::string_view name,
                            const std::map<std::string, logging::Time>& value) {
  return Add(name, std::string_view(MapText(value)));
}

RecordDump& RecordDump::Add(std::string_view name,
                            const std::map<std::string, std::vector<std::string>>& value) {
  return Add(name, std::string_view(MapText(value)));
}

}  // namespace vantrel::models
