#pragma once

// What the fuzz targets share: a check that stops the run with a message (libFuzzer reports it
// as a crash and keeps the input), the split of one input into several texts, and a logger whose
// lines are formatted in full and checked to be one line each, then dropped.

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

// Inputs that hold several texts (answers, beacons, instances) separate them with the byte 0x1E,
// the ASCII record separator, so that seeds stay readable and editable.
inline std::vector<std::string_view> Pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const size_t end = input.find('\x1e');
    pieces.push_back(input.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    input.remove_prefix(end + 1);
  }
}

// Whatever a message or a field holds, a log entry is one line.
class OneLineWriter final : public logging::Writer {
 public:
  std::optional<std::string> Write(std::string_view bytes) override {
    FUZZ_CHECK(!bytes.empty() && bytes.back() == '\n');
    FUZZ_CHECK(bytes.find_first_of("\r\n") == bytes.size() - 1);
    last_.assign(bytes);
    return std::nullopt;
  }
  const std::string& last() const { return last_; }

 private:
  std::string last_;
};

// A logger at debug level over a OneLineWriter, on `clock`; a fatal entry does not end the run.
inline std::shared_ptr<logging::TextLogger> OneLineLogger(logging::Clock& clock) {
  auto log = std::make_shared<logging::TextLogger>(std::make_shared<OneLineWriter>(), clock,
                                                   logging::Level::Debug);
  log->SetExitHandler([](int) {});
  return log;
}

}  // namespace vantrel::fuzz
