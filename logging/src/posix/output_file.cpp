/*
 * Opens, creates and appends to a log file through POSIX calls, and judges what stands under a
 * path. Both ways of opening first close the current descriptor, refuse a link under the name, and
 * set descriptor and size only on success, so a failed call leaves the object closed. Write then
 * advances the size with the bytes the system accepts.
 */
#include "logging/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace logging {
namespace {

std::string ErrnoText(int code) {
  return std::error_code(code, std::generic_category()).message();
}

FileError OpenError(const std::filesystem::path& path, int code) {
  FileError error{fmt::format("open {}: {}", path.string(), ErrnoText(code))};
  error.missing = code == ENOENT;
  error.name_taken = code == EEXIST;
  return error;
}

}  // namespace

std::optional<FileError> OutputFile::OpenForAppend(const std::filesystem::path& path) {
  Close();
  // Non-blocking only for the open itself: a pipe planted under the name would otherwise wait
  // for a reader for ever.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OpenError(path, errno);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the answer holds for the file that will be
  // written even if the name changes meanwhile.
  if (::fstat(fd, &st) != 0) {
    // Saved first, since close may change errno.
    const int code = errno;
    ::close(fd);
    return FileError{fmt::format("stat {}: {}", path.string(), ErrnoText(code))};
  }
  // O_NOFOLLOW stops symbolic links only; a second hard link shows in the link count.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return FileError{fmt::format("{} is not a regular file with a single link", path.string())};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags as a whole, so the others, O_APPEND among them, are passed
  // back.
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  native_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return std::nullopt;
}

std::optional<FileError> OutputFile::CreateNew(const std::filesystem::path& path) {
  Close();
  constexpr mode_t kMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  // O_EXCL makes the open fail with EEXIST if anything has the name, even a dangling link, which
  // OpenError reports as name_taken.
  const int fd =
      ::open(path.c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kMode);
  if (fd < 0) return OpenError(path, errno);
  // The umask may have taken bits away (or, at 000, none): the mode is the same whatever it is.
  ::fchmod(fd, kMode);
  native_ = fd;
  size_ = 0;
  return std::nullopt;
}

std::optional<std::string> OutputFile::Write(std::string_view bytes) {
  if (!is_open()) return "file is not open";
  const int fd = static_cast<int>(native_);
  // One write may take only part of the bytes, and the loop goes on with the rest. After an error,
  // the part already written stays in the file and in size_.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      return ErrnoText(code);
    }
    // Trying again after a zero result could loop for ever.
    if (n == 0) return ErrnoText(EIO);
    size_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

void OutputFile::Close() {
  if (native_ != kClosed) ::close(static_cast<int>(native_));
  native_ = kClosed;
  size_ = 0;
}

std::optional<std::string> CreatePrivateDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), S_IRWXU | S_IRGRP | S_IXGRP) == 0) return std::nullopt;
  const int code = errno;
  // An existing directory counts as success; a link or another kind of file does not.
  if (code == EEXIST) return DirectoryProblem(path);
  return fmt::format("mkdir {}: {}", path.string(), ErrnoText(code));
}

std::optional<std::string> DirectoryProblem(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a link in the last component, so a link to a directory is reported as a
  // link. A missing path is no problem here.
  if (::lstat(path.c_str(), &st) != 0) {
    const int code = errno;
    if (code == ENOENT) return std::nullopt;
    return fmt::format("stat {}: {}", path.string(), ErrnoText(code));
  }
  if (S_ISLNK(st.st_mode)) return fmt::format("{} is a link", path.string());
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} is not a directory", path.string());
  return std::nullopt;
}

bool IsOwnRegularFile(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         st.st_uid == ::geteuid();
}

}  // namespace logging
