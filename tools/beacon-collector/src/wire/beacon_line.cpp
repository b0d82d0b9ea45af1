/*
 * Turns a received beacon into one JSON object, with its time, header names and pairs put in form
 * by the helpers here. Write sends the parts to the stream in a fixed order and builds the JSON of
 * one record at a time. Dump takes the same path into a string.
 */
#include "wire/beacon_line.h"

#include <cctype>
#include <ctime>
#include <sstream>

#include <fmt/format.h>

namespace vantrel::collector {
namespace {

// A repeated key keeps its first place and takes its last value: "a=1&b=2&a=3" gives
// {"a":"3","b":"2"}.
nlohmann::ordered_json Object(const Pairs& pairs) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : pairs)
    object[key] = value;
  return object;
}

}  // namespace

void BeaconLine::Write(std::ostream& out) const {
  const auto dump = [](const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  nlohmann::ordered_json headers_json = nlohmann::ordered_json::object();
  for (const auto& [name, value] : headers)
    headers_json[CanonicalHeaderName(name)] = value;
  out << "{\"time\":" << dump(FormatUtcMillis(received_unix_ms)) << ",\"path\":" << dump(path)
      << ",\"query\":" << dump(Object(query)) << ",\"headers\":" << dump(headers_json)
      << ",\"prefix\":" << dump(Object(chunk.prefix())) << ",\"records\":[";
  for (std::size_t i = 0; i < chunk.size(); ++i)
    out << (i == 0 ? "" : ",") << dump(Object(chunk.Record(i)));
  out << ']';
  if (raw) out << ",\"chunk\":" << dump(chunk.text());
  out << '}';
}

std::string BeaconLine::Dump() const {
  std::ostringstream out;
  Write(out);
  return std::move(out).str();
}

std::string FormatUtcMillis(int64_t unix_ms) {
  int64_t seconds = unix_ms / 1000;
  int64_t millis = unix_ms % 1000;
  // Division rounds toward zero, so a time before 1970 needs a borrow: -1 gives 0 s and -1 ms,
  // which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool word_start = true;
  for (const char c : name) {
    // toupper and tolower are defined for the values of unsigned char, not for a negative char.
    const auto u = static_cast<unsigned char>(c);
    out.push_back(static_cast<char>(word_start ? std::toupper(u) : std::tolower(u)));
    word_start = c == '-';
  }
  if (out == "X-Client-Ip") out = "X-Client-IP";
  return out;
}

}  // namespace vantrel::collector
