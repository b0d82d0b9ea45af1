#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "logging/logger.h"
#include "logging/time.h"
#include "watch/memory_file.h"

namespace vantrel::watch {

// Snapshots of the watchers' state kept until the SDK has secured their records; when more
// would wait, the newest one is replaced (the older ones are secured first, so writes go on).
inline constexpr size_t kMaxPendingMemories = 4;

// The watchers' memory across restarts: what every watcher has processed, kept in one file, so
// that a new run neither reports again what the last one reported nor misses the deletions of
// what vanished meanwhile.
//
// A state is written only once the records of the instances it holds have left the SDK's memory
// (delivered, dropped and counted, or spooled): a state is noted with the number of the last
// record the SDK had taken, and written once every record up to that number is secured. A kill
// before the write then makes the next run report those instances again, never lose them. Every
// write is crash-safe (a temporary name, flushed, renamed) and replaces the whole file.
// Thread-safe.
class WatchersMemory {
 public:
  struct Options {
    std::filesystem::path file;
    // A memory older than this is not used.
    std::chrono::nanoseconds maxAge{};
    // The number of the last record the SDK took, and the number up to which all have left its
    // memory (orvane::Orvane::LastRecordNumber and SecuredRecordNumber).
    std::function<uint64_t()> lastRecord;
    std::function<uint64_t()> securedRecord;
  };

  WatchersMemory(logging::Logger& log, Options options);

  // The memory the last run left, when it can be used at `now`; otherwise nothing, with one log
  // entry saying why (a missing file only at debug level: a first start has none).
  std::optional<Memory> Restore(const logging::Time& now);
  // Notes the watchers' state after a round that changed it: it is written once the records the
  // SDK has taken so far are secured.
  void Note(const Memory& state);
  // Writes the newest noted state whose records are secured, if any, and forgets it and the older
  // ones; returns whether it wrote. One write at most.
  bool WriteSecured();

  // Writes made, and the bytes they wrote.
  uint64_t Writes() const;
  uint64_t BytesWritten() const;

 private:
  struct Pending {
    uint64_t mark = 0;
    std::string bytes;
  };

  logging::Logger& log_;
  Options options_;
  mutable std::mutex mutex_;
  std::deque<Pending> pending_;  // oldest first
  bool writeFailed_ = false;     // logged once per run
  uint64_t writes_ = 0;
  uint64_t bytesWritten_ = 0;
};

}  // namespace vantrel::watch
