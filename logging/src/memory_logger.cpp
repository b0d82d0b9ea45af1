/*
 * Keeps log entries in memory and answers queries about them, with one mutex over the entries, the
 * level, the exit status and the exit handler. Write filters by level, stores the entry and wakes
 * AwaitEntry; queries return copies, so a caller can go through a result while other threads log.
 * A fatal entry also records an exit status and calls the handler, if one is set.
 */
#include "logging/memory_logger.h"

#include <algorithm>

#include "logging/line_format.h"

namespace logging {

std::optional<std::string> LogEntry::Field(std::string_view name) const {
  for (const logging::Field& field : fields) {
    if (field.name == name) return field.value.text();
  }
  return std::nullopt;
}

// Joins the parts unescaped, unlike FormatLine, so a line break in the message stays a line break
// here.
std::string LogEntry::Text() const {
  std::string text(LevelLabel(level));
  text += ' ';
  text += message;
  for (const logging::Field& field : fields) {
    text += ' ';
    text += field.name;
    text += '=';
    text += field.value.text();
  }
  return text;
}

MemoryLogger::MemoryLogger(Level level) : level_(level) {}

bool MemoryLogger::Enabled(Level level) const {
  std::lock_guard lock(mutex_);
  // A level passes when its number is at most the set one, so filtering rests on the numeric order
  // of the enum.
  return static_cast<int>(level) <= static_cast<int>(level_);
}

void MemoryLogger::Write(Level level, std::string_view message, Fields fields) {
  // Copied under the lock but called after its release: a handler that logs to or queries this
  // logger would otherwise wait for a mutex its own thread holds.
  std::function<void(int)> exit_handler;
  {
    std::lock_guard lock(mutex_);
    if (static_cast<int>(level) <= static_cast<int>(level_)) {
      entries_.push_back(LogEntry{level, std::string(message), SortedFields(std::move(fields))});
      added_.notify_all();
    }
    // Outside the level check, so a fatal call sets the status and reaches the handler even when
    // the level keeps its entry out.
    if (level == Level::Fatal) {
      exit_status_ = 1;
      exit_handler = exit_handler_;
    }
  }
  if (exit_handler) exit_handler(1);
}

void MemoryLogger::SetLevel(Level level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

Level MemoryLogger::GetLevel() const {
  std::lock_guard lock(mutex_);
  return level_;
}

void MemoryLogger::SetExitHandler(std::function<void(int)> handler) {
  std::lock_guard lock(mutex_);
  exit_handler_ = std::move(handler);
}

std::optional<int> MemoryLogger::ExitStatus() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::vector<LogEntry> MemoryLogger::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<LogEntry> MemoryLogger::FindAll(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<LogEntry> found;
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found),
               [&](const LogEntry& e) { return e.message == message; });
  return found;
}

std::vector<LogEntry> MemoryLogger::AtLevel(Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<LogEntry> found;
  std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(found),
               [&](const LogEntry& e) { return e.level == level; });
  return found;
}

std::optional<LogEntry> MemoryLogger::Find(std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const LogEntry& e : entries_) {
    if (e.message == message) return e;
  }
  return std::nullopt;
}

std::vector<std::string> MemoryLogger::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  lines.reserve(entries_.size());
  for (const LogEntry& e : entries_)
    lines.push_back(e.Text());
  return lines;
}

bool MemoryLogger::AwaitEntry(std::string_view message, size_t count,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count is tested before the first wait, so entries already present satisfy it at once. On a
  // timeout the result is that of a last test.
  return added_.wait_for(lock, timeout, [&] { return CountLocked(message) >= count; });
}

void MemoryLogger::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  exit_status_.reset();
}

// The caller must hold mutex_; AwaitEntry's predicate does, as the wait takes it back before each
// test.
size_t MemoryLogger::CountLocked(std::string_view message) const {
  return static_cast<size_t>(std::count_if(
      entries_.begin(), entries_.end(), [&](const LogEntry& e) { return e.message == message; }));
}

}  // namespace logging
