#pragma once

// What the fuzz targets share: a check that stops the run with a message (libFuzzer reports it
// as a crash and keeps the input), the reading of one input as several texts, lines and numbers,
// and a logger whose lines are formatted in full and checked to be one line each.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/clock.h"
#include "logging/text_logger.h"
#include "logging/writer.h"

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace vantrel::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The texts of `text` between the separators, empty ones included: always at least one.
inline std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Inputs that hold several texts (answers, beacons, instances) separate them with the byte 0x1E,
// the ASCII record separator, so that seeds stay readable and editable.
inline std::vector<std::string_view> Pieces(std::string_view input) {
  return Split(input, '\x1e');
}

// Splits off the first line of `text`.
inline std::string_view FirstLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

// `text` read whole as a decimal number of type T; nothing when it is not one or lies outside T.
template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Whatever a message or a field holds, a log entry is one line. With `keep`, the lines are kept
// in `lines` as well.
class OneLineWriter final : public logging::Writer {
 public:
  explicit OneLineWriter(bool keep = false) : keep_(keep) {}

  std::optional<std::string> Write(std::string_view bytes) override {
    FUZZ_CHECK(!bytes.empty() && bytes.back() == '\n');
    FUZZ_CHECK(bytes.find_first_of("\r\n") == bytes.size() - 1);
    if (keep_) lines.emplace_back(bytes);
    return std::nullopt;
  }

  std::vector<std::string> lines;

 private:
  bool keep_;
};

// A logger at debug level over a OneLineWriter, on `clock`; a fatal entry does not end the run.
inline std::shared_ptr<logging::TextLogger> OneLineLogger(logging::Clock& clock) {
  auto log = std::make_shared<logging::TextLogger>(std::make_shared<OneLineWriter>(), clock,
                                                   logging::Level::Debug);
  log->SetExitHandler([](int) {});
  return log;
}

}  // namespace vantrel::fuzz
