#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "common/expected.h"

namespace vantrel::platform {

// Puts `contents` in place of the file at `path` in one step: the bytes go to a new file in the
// same folder, are flushed to the disk, and that file then takes the old one's name. A reader
// sees the old file or the new one, never a part of either; when any step fails the old file
// is left as it was and the new one is removed. The new file is its owner's only (POSIX: mode
// 0600; Windows: SYSTEM, the Administrators and the account that writes it, nothing inherited),
// whatever stood at the name: a link there is replaced, never followed.
Status ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents);

// Held while one process reads, changes and replaces a file, so that two writers of the file do
// not lose each other's changes. Released on destruction, or when the process ends.
class FileWriteLock {
 public:
  FileWriteLock(FileWriteLock&& other) noexcept : native_(std::exchange(other.native_, kNone)) {}
  FileWriteLock& operator=(FileWriteLock&&) = delete;
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;
  ~FileWriteLock();

 private:
  friend Expected<FileWriteLock> LockForWriting(const std::filesystem::path&,
                                                std::chrono::milliseconds);
  static constexpr std::intptr_t kNone = -1;
  explicit FileWriteLock(std::intptr_t native) : native_(native) {}
  // A file descriptor, or a Windows HANDLE.
  std::intptr_t native_;
};

// How often a writer that waits for the write lock looks again.
inline constexpr std::chrono::milliseconds kWriteLockRetry{10};

// Takes the write lock of the file at `path`, waiting up to `wait` for another writer to finish
// (POSIX: an exclusive lock on the file's folder; Windows: the file "<path>.lock" beside it,
// opened exclusively and deleted when closed). The error says that the wait was in vain, or why
// the lock could not be taken.
Expected<FileWriteLock> LockForWriting(const std::filesystem::path& path,
                                       std::chrono::milliseconds wait);

}  // namespace vantrel::platform
