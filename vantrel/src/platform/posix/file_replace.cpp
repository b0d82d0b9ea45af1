#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace vantrel::platform {
namespace {

Error ErrnoError(const std::string& what, int code) {
  return Error{fmt::format("{}: {}", what, std::strerror(code)), code};
}

}  // namespace

Status ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  // mkstemp makes the file anew (never through a link), readable and writable by its owner only.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return ErrnoError("create a file beside " + path.string(), errno);
  const auto fail = [&](const std::string& what) {
    const int code = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return ErrnoError(what, code);
  };
  for (size_t written = 0; written < contents.size();) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write " + temporary);
    }
    written += static_cast<size_t>(n);
  }
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("set the mode of " + temporary);
  if (::fsync(fd) != 0) return fail("flush " + temporary);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return ErrnoError("close " + temporary, code);
  }
  // rename replaces a link at the name itself, not what it points to.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return ErrnoError("replace " + path.string(), code);
  }
  return {};
}

FileWriteLock::~FileWriteLock() {
  if (native_ != kNone) ::close(static_cast<int>(native_));
}

Expected<FileWriteLock> LockForWriting(const std::filesystem::path& path,
                                       std::chrono::milliseconds wait) {
  // The folder, not the file: the file is replaced, and a lock on the old one would not keep a
  // writer off the new one.
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrnoError(fmt::format("open {}", folder.string()), errno);
  FileWriteLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) return ErrnoError(fmt::format("lock {}", folder.string()), code);
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error{fmt::format("{} is being written by another process; try again", path.string()),
                   code};
    }
    std::this_thread::sleep_for(kWriteLockRetry);
  }
  return lock;
}

}  // namespace vantrel::platform
