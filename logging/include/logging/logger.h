#pragma once

#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/printf.h>

#include "logging/time.h"

namespace logging {

// From most to least severe.
enum class Level : int { Panic = 0, Fatal, Error, Warning, Info, Debug, Trace };

// "PANIC", "FATAL", "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view LevelLabel(Level level);
// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view LevelName(Level level);
// Accepts the names above and "warn", in any letter case.
std::optional<Level> ParseLevel(std::string_view name);

// A field value, turned into its text form when the entry is made: text unchanged, integers in
// decimal, booleans as true/false, durations in the compact unit form, times in their date and
// time text, levels by name. Errors and records are passed as their text.
class Value {
 public:
  Value(std::string text) : text_(std::move(text)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string_view text) : text_(text) {}         // NOLINT
  Value(const char* text) : text_(text) {}              // NOLINT
  Value(bool b) : text_(b ? "true" : "false") {}        // NOLINT
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) : text_(std::to_string(n)) {}  // NOLINT
  Value(double d);                          // NOLINT
  template <class Rep, class Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : text_(FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(d))) {}
  Value(const Time& t) : text_(t.String()) {}  // NOLINT
  Value(Level level) : text_(LevelName(level)) {}  // NOLINT

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

struct Field {
  std::string name;
  Value value;
};
using Fields = std::vector<Field>;

// The one logger interface of the process; the SDK takes it too. Implementations write each
// entry as one unit and accept writers from many threads.
class Logger {
 public:
  virtual ~Logger() = default;

  virtual bool Enabled(Level level) const = 0;
  // Writes the entry if its level is enabled. A fatal entry ends the process with status 1
  // after it is written.
  virtual void Write(Level level, std::string_view message, Fields fields) = 0;
  virtual void SetLevel(Level level) = 0;
  virtual Level GetLevel() const = 0;

  void Trace(std::string_view message, Fields fields = {}) {
    Write(Level::Trace, message, std::move(fields));
  }
  void Debug(std::string_view message, Fields fields = {}) {
    Write(Level::Debug, message, std::move(fields));
  }
  void Info(std::string_view message, Fields fields = {}) {
    Write(Level::Info, message, std::move(fields));
  }
  void Warn(std::string_view message, Fields fields = {}) {
    Write(Level::Warning, message, std::move(fields));
  }
  void Error(std::string_view message, Fields fields = {}) {
    Write(Level::Error, message, std::move(fields));
  }
  void Fatal(std::string_view message, Fields fields = {}) {
    Write(Level::Fatal, message, std::move(fields));
  }

  // printf-style messages: Logf(Level::Error, {{"a", 1}}, "Could not read %s", name).
  template <class... Args>
  void Logf(Level level, Fields fields, const char* format, const Args&... args) {
    if (Enabled(level)) Write(level, fmt::sprintf(format, args...), std::move(fields));
  }
};

}  // namespace logging
