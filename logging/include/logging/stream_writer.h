#pragma once

#include <cstdio>

#include "logging/writer.h"

namespace logging {

// Writes to a C stream it does not own (standard output, standard error), flushing after every
// entry so that lines are not held back when the process ends abruptly.
class StreamWriter final : public Writer {
 public:
  explicit StreamWriter(std::FILE* stream) : stream_(stream) {}

  [[nodiscard]] std::optional<std::string> Write(std::string_view bytes) override;

 private:
  std::FILE* stream_;
};

}  // namespace logging
