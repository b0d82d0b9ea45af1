#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace vantrel::platform {
namespace {

Error ErrnoError(const std::string& what, int code) {
  return Error{fmt::format("{}: {}", what, std::strerror(code)), code};
}

}  // namespace

Status ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) mode = old.st_mode & 07777;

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
  if (::fchmod(fd, mode) != 0) return fail("set the mode of " + temporary);
  if (::fsync(fd) != 0) return fail("flush " + temporary);
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return ErrnoError("close " + temporary, code);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return ErrnoError("replace " + path.string(), code);
  }
  return {};
}

}  // namespace vantrel::platform
