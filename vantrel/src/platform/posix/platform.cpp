#include "platform/platform.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace vantrel::platform {
namespace {

Error ErrnoError(const std::string& what, int code) {
  return Error{fmt::format("{}: {}", what, std::strerror(code)), code};
}

// A name such as "Global\vantrel.exe" must stay one file name.
std::string LockFileName(const std::string& name) {
  std::string file = name;
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  return file + ".lock";
}

// The lock file of `name` in the shared temporary folder, where the lock was kept before, when
// some process holds it: anyone may make and lock a file there.
std::string ForeignTemporaryLock(const std::string& name) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  const std::filesystem::path path = dir / LockFileName(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string foreign;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    foreign = fmt::format("{} (owned by uid {})", path.string(), status.st_uid);
  }
  ::close(fd);
  return foreign;
}

}  // namespace

InstanceLock AcquireInstanceLock(const std::string& name, const std::filesystem::path& folder) {
  InstanceLock lock;
  lock.foreign = ForeignTemporaryLock(name);
  const std::filesystem::path path = folder / LockFileName(name);
  // Owner-only: whoever can open the file can lock it.
  constexpr mode_t kMode = S_IRUSR | S_IWUSR;
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kMode);
  if (fd < 0) {
    const int code = errno;
    lock.status = ErrnoError(fmt::format("open {}", path.string()), code);
    return lock;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    lock.status = Error{fmt::format("open {}: not a regular file", path.string()), EINVAL};
    return lock;
  }
  // A file left with other rights (made by hand, say) is made owner-only from now on.
  if ((status.st_mode & 07777) != kMode) ::fchmod(fd, kMode);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    lock.status = ErrnoError(fmt::format("lock {}", path.string()), code);
    return lock;
  }
  // The descriptor stays open for the life of the process; the kernel drops the lock when the
  // process ends, however it ends.
  static std::mutex mutex;
  static std::vector<int>* held = new std::vector<int>();
  std::lock_guard guard(mutex);
  held->push_back(fd);
  return lock;
}

Expected<std::string> ReadRegularFile(const std::filesystem::path& path, Links links) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP && links == Links::Refuse) {
      return Error{fmt::format("open {}: it is a link", path.string()), code};
    }
    return ErrnoError(fmt::format("open {}", path.string()), code);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return Error{fmt::format("open {}: not a regular file", path.string()), EINVAL};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      ::close(fd);
      return ErrnoError(fmt::format("read {}", path.string()), code);
    }
  }
  ::close(fd);
  return text;
}

std::filesystem::path ExecutableDirectory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

std::string HostName() {
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return {};
  return buffer;
}

uint64_t ThreadId() {
  return static_cast<uint64_t>(::syscall(SYS_gettid));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_SANITIZED_HEAP 1
#endif

#ifdef VANTREL_SANITIZED_HEAP
// Under a sanitizer its own allocator owns the heap; glibc's arenas are never set up, and
// trimming them reads through a null arena.
void ReleaseHeap() {}
void LimitHeapArenas() {}
#else
void ReleaseHeap() {
  ::malloc_trim(0);
}

void LimitHeapArenas() {
  // The agent's threads are few and mostly idle; two arenas keep them from waiting on each
  // other for the heap without letting bursts of work spread memory over many.
  ::mallopt(M_ARENA_MAX, 2);
}
#endif

std::string Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return {};
  }
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i)
    hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Status InitializeCom() {
  return {};
}

void UninitializeCom() {}

}  // namespace vantrel::platform
