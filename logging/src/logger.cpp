#include "logging/logger.h"

#include <array>
#include <charconv>
#include <cmath>

namespace logging {
namespace {

struct LevelInfo {
  Level level;
  std::string_view label;
  std::string_view name;
};

constexpr std::array<LevelInfo, 7> kLevels{{
    {Level::Panic, "PANIC", "panic"},
    {Level::Fatal, "FATAL", "fatal"},
    {Level::Error, "ERROR", "error"},
    {Level::Warning, "WARN", "warning"},
    {Level::Info, "INFO", "info"},
    {Level::Debug, "DEBUG", "debug"},
    {Level::Trace, "TRACE", "trace"},
}};

const LevelInfo* Find(Level level) {
  for (const LevelInfo& info : kLevels) {
    if (info.level == level) return &info;
  }
  return nullptr;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The shortest text that reads back as `d`, in plain decimal unless the decimal exponent is
// below -4 or at least 21, as the usual default text of a float.
std::string FormatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(result.ptr - buf));
  const size_t e_pos = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(),
                  exponent);
  if (exponent < -4 || exponent >= 21) return std::string(sci);

  std::string_view mantissa = sci.substr(0, e_pos);
  std::string out;
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integer_digits = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= integer_digits) {
    out += digits;
    out.append(integer_digits - digits.size(), '0');
  } else {
    out.append(digits, 0, integer_digits);
    out += '.';
    out.append(digits, integer_digits);
  }
  return out;
}

}  // namespace

std::string_view LevelLabel(Level level) {
  const LevelInfo* info = Find(level);
  return info != nullptr ? info->label : "UNKNOWN";
}

std::string_view LevelName(Level level) {
  const LevelInfo* info = Find(level);
  return info != nullptr ? info->name : "unknown";
}

std::optional<Level> ParseLevel(std::string_view name) {
  if (EqualsIgnoringCase(name, "warn")) return Level::Warning;
  for (const LevelInfo& info : kLevels) {
    if (EqualsIgnoringCase(name, info.name)) return info.level;
  }
  return std::nullopt;
}

Value::Value(double d) : text_(FormatDouble(d)) {}

}  // namespace logging
