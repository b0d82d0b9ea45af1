#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace logging {

// Where a logger's lines go. Loggers hand over one whole entry per call.
class Writer {
 public:
  virtual ~Writer() = default;

  // Writes all of `bytes`; returns the error's text, or nothing on success.
  [[nodiscard]] virtual std::optional<std::string> Write(std::string_view bytes) = 0;
};

}  // namespace logging
