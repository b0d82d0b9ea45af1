/*
 * Maps log levels to their texts and back through one table, and turns a double into a field
 * value's text. The lookups by level share a linear search and fall back to a fixed word for a
 * value outside the table. Parsing walks the same table by name, so a level added there is known
 * in both directions.
 */
#include "logging/logger.h"

#include <array>

#include "logging/number_text.h"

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

// Folds only `a`, so `b` must already be lower case: "WARN" matches "warn", but not with the
// arguments swapped.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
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
  // The table's name for this level is "warning"; the short form needs its own test.
  if (EqualsIgnoringCase(name, "warn")) return Level::Warning;
  for (const LevelInfo& info : kLevels) {
    if (EqualsIgnoringCase(name, info.name)) return info.level;
  }
  return std::nullopt;
}

// Plain decimal unless the decimal exponent is below -4 or at least 21, as the usual default
// text of a float.
Value::Value(double d) : text_(ShortestText(d, 20)) {}

}  // namespace logging
