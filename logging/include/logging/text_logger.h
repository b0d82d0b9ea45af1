#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "logging/clock.h"
#include "logging/logger.h"
#include "logging/writer.h"

namespace logging {

// The process's line logger: "[2020-06-01 12:00:00.000]  INFO Starting Vantrel Version=2.041",
// one line per entry, fields in ascending byte order of their names. Each entry is formatted
// and written under one lock, so lines from many threads never interleave.
class TextLogger final : public Logger {
 public:
  explicit TextLogger(std::shared_ptr<Writer> writer, Clock& clock = Clock::System(),
                      Level level = Level::Info);

  TextLogger(const TextLogger&) = delete;
  TextLogger& operator=(const TextLogger&) = delete;

  bool Enabled(Level level) const override;
  // A fatal entry is written and then handed to the exit handler with status 1.
  void Write(Level level, std::string_view message, Fields fields) override;
  void SetLevel(Level level) override;
  Level GetLevel() const override;

  // Replaces what a fatal entry does after it is written; tests observe it here. The default
  // flushes the standard streams and ends the process at once with the given status, without
  // running destructors that other threads may still depend on.
  void SetExitHandler(std::function<void(int)> handler);

 private:
  std::shared_ptr<Writer> writer_;
  Clock& clock_;
  std::atomic<Level> level_;
  std::mutex mutex_;  // guards writing and exit_handler_
  std::function<void(int)> exit_handler_;
};

// Ends the process with `status` after flushing the standard streams.
[[noreturn]] void EndProcess(int status);

}  // namespace logging
