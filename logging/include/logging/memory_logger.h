#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logger.h"

namespace logging {

// One recorded entry of a MemoryLogger.
struct LogEntry {
  Level level;
  std::string message;
  Fields fields;  // in ascending byte order of their names

  // The text of the field `name`, if the entry has it.
  std::optional<std::string> Field(std::string_view name) const;
  // The entry as a line without its time: "ERROR Could not read error=denied".
  std::string Text() const;
};

// A Logger for tests: keeps every enabled entry in memory. A fatal entry is recorded and
// reported to the exit handler (none by default); the process never ends because of it.
class MemoryLogger final : public Logger {
 public:
  explicit MemoryLogger(Level level = Level::Trace);

  MemoryLogger(const MemoryLogger&) = delete;
  MemoryLogger& operator=(const MemoryLogger&) = delete;

  bool Enabled(Level level) const override;
  void Write(Level level, std::string_view message, Fields fields) override;
  void SetLevel(Level level) override;
  Level GetLevel() const override;

  void SetExitHandler(std::function<void(int)> handler);
  // The status of the last fatal entry, if any was written.
  std::optional<int> ExitStatus() const;

  // Snapshots, in the order the entries were written.
  std::vector<LogEntry> Entries() const;
  std::vector<LogEntry> FindAll(std::string_view message) const;
  std::vector<LogEntry> AtLevel(Level level) const;
  // The first entry with this message.
  std::optional<LogEntry> Find(std::string_view message) const;
  bool Contains(std::string_view message) const { return Find(message).has_value(); }
  size_t Count(std::string_view message) const { return FindAll(message).size(); }
  // Every entry as LogEntry::Text.
  std::vector<std::string> Lines() const;

  // Blocks (in real time, at most `timeout`) until `count` entries with this message exist;
  // for entries written by other threads.
  bool AwaitEntry(std::string_view message, size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  void Clear();

 private:
  size_t CountLocked(std::string_view message) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  Level level_;
  std::vector<LogEntry> entries_;
  std::function<void(int)> exit_handler_;
  std::optional<int> exit_status_;
};

}  // namespace logging
