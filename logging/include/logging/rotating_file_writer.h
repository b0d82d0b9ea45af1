#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "logging/clock.h"
#include "logging/output_file.h"
#include "logging/writer.h"

namespace logging {

// Writes to a file that is rotated by size. Before a write that would take the file past
// `max_bytes`, the file is moved to a backup named after the UTC time of the rotation
// ("vantrel-2020-06-01T12-00-00.000.log" for "vantrel.log") and a new file is started. After
// each rotation, and once after the file is first opened, a background task deletes all but
// the `max_backups` newest backups (by the time in their names; 0 keeps all). Thread-safe.
//
// Names planted in the log's directory are never followed, nor is the directory itself when it
// is a link (then nothing is written): the log and its backups are opened as OutputFile does; a log
// name that is not a regular file of its own is moved aside, like a full file, and a new one is
// started. The clean-up counts and deletes only backups it could have written itself (see
// IsOwnRegularFile), so planted look-alikes cannot push real ones out.
class RotatingFileWriter final : public Writer {
 public:
  explicit RotatingFileWriter(std::filesystem::path file, Clock& clock = Clock::System(),
                              uint64_t max_bytes = 10 * 1048576, int max_backups = 5);
  // Finishes a pending clean-up, joins its task and closes the file.
  ~RotatingFileWriter() override;

  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  // The file is opened (and its directory created, owner-only) on the first write. An entry
  // longer than `max_bytes` is refused with an error.
  [[nodiscard]] std::optional<std::string> Write(std::string_view bytes) override;

  // Blocks until no clean-up of old backups is pending or running.
  void WaitForCleanup();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::optional<std::string> OpenExistingOrNew(uint64_t write_length);
  std::optional<std::string> OpenNew();
  std::optional<std::string> Rotate();
  void Close();
  std::filesystem::path BackupPath();

  void ScheduleCleanup();
  void CleanupLoop();
  void RemoveOldBackups();

  const std::filesystem::path file_;
  Clock& clock_;
  const uint64_t max_bytes_;
  const int max_backups_;

  std::mutex mutex_;  // guards out_
  OutputFile out_;

  // Taken after mutex_ when both are needed; the clean-up task takes only this one.
  std::mutex cleanup_mutex_;
  std::condition_variable cleanup_changed_;
  bool cleanup_pending_ = false;
  bool cleanup_running_ = false;
  bool cleaner_alive_ = false;  // cleaner_ runs and will look at cleanup_pending_ again
  std::thread cleaner_;         // the last clean-up's thread; it ends when nothing is pending
};

}  // namespace logging
