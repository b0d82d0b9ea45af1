#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace logging {

// Why a file could not be opened or created.
struct FileError {
  std::string message;
  bool missing = false;     // OpenForAppend: nothing has the name
  bool name_taken = false;  // CreateNew: something has the name already, a link included
};

// A file the agent writes beside its executable (the log, its backups, vda.json), opened so that
// a link planted under its name is never followed: the name must be a regular file with a
// single link, never a symbolic link or other reparse point, a directory, a device or a pipe.
// New files are created exclusively and get owner read/write, group and others read, whatever
// the umask (on Windows: the ACL the folder hands down). Writes go straight to the system.
// Move-only; the file is closed on destruction.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { Close(); }
  OutputFile(OutputFile&& other) noexcept
      : native_(std::exchange(other.native_, kClosed)), size_(other.size_) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = std::exchange(other.native_, kClosed);
      size_ = other.size_;
    }
    return *this;
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the existing file `path` for appending; closes the file held before.
  [[nodiscard]] std::optional<FileError> OpenForAppend(const std::filesystem::path& path);
  // Creates `path`, which must not exist; closes the file held before.
  [[nodiscard]] std::optional<FileError> CreateNew(const std::filesystem::path& path);

  bool is_open() const { return native_ != kClosed; }
  // The size when opened plus what was written since.
  uint64_t size() const { return size_; }

  // Writes all of `bytes` at the end of the file; returns the error's text.
  [[nodiscard]] std::optional<std::string> Write(std::string_view bytes);
  void Close();

 private:
  // A file descriptor, or a Windows HANDLE (whose invalid value is -1 as well).
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t native_ = kClosed;
  uint64_t size_ = 0;
};

// Creates the directory `path` (one level) for the agent's logs, owner-only: rwxr-x--- on POSIX,
// on Windows the ACL inherited from the folder above. An existing directory is left as it is; a
// link, or anything else but a directory, under the name is an error (see DirectoryProblem).
[[nodiscard]] std::optional<std::string> CreatePrivateDirectory(const std::filesystem::path& path);

// Why the agent will not write its files into the directory `path`: it is a link (on Windows any
// reparse point), which would take them elsewhere, or no directory at all. Nothing when it is a
// directory of its own, or when there is nothing under the name yet.
std::optional<std::string> DirectoryProblem(const std::filesystem::path& path);

// Whether `path` is a file this process could have written itself with OutputFile: a regular
// file with a single link, not reached through a link, and on POSIX owned by the effective user.
bool IsOwnRegularFile(const std::filesystem::path& path);

}  // namespace logging
