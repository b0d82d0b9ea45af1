#include "logging/text_logger.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

#include "logging/line_format.h"

namespace logging {

void EndProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Other threads keep running until the very end; static destructors must not pull objects
  // from under them.
  std::_Exit(status);
}

TextLogger::TextLogger(std::shared_ptr<Writer> writer, Clock& clock, Level level)
    : writer_(std::move(writer)), clock_(clock), level_(level), exit_handler_(EndProcess) {}

bool TextLogger::Enabled(Level level) const {
  return static_cast<int>(level) <= static_cast<int>(level_.load(std::memory_order_relaxed));
}

void TextLogger::Write(Level level, std::string_view message, Fields fields) {
  std::function<void(int)> exit_handler;
  if (Enabled(level)) {
    const Fields sorted = SortedFields(std::move(fields));
    std::lock_guard lock(mutex_);
    const std::string line = FormatLine(clock_.Now(), level, message, sorted);
    if (auto error = writer_->Write(line)) {
      std::fputs(fmt::format("Failed to write to log, {}\n", *error).c_str(), stderr);
    }
    if (level == Level::Fatal) exit_handler = exit_handler_;
  } else if (level == Level::Fatal) {
    std::lock_guard lock(mutex_);
    exit_handler = exit_handler_;
  }
  // Called outside the lock: a handler that returns (in tests) may log again.
  if (exit_handler) exit_handler(1);
}

void TextLogger::SetLevel(Level level) {
  level_.store(level, std::memory_order_relaxed);
}

Level TextLogger::GetLevel() const {
  return level_.load(std::memory_order_relaxed);
}

void TextLogger::SetExitHandler(std::function<void(int)> handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

}  // namespace logging
