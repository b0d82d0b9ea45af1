/*
 * Keeps a file's old contents in place until new ones are fully on disk, and does not follow a
 * link in the last part of a path it opens. A write fills a temporary file beside the target,
 * flushes and closes it, renames it over the target and then flushes the folder, so that the name
 * lasts as well. Reads open first and judge the open descriptor, so check and read concern the
 * same file. Failures come back as an Error carrying the errno value.
 */
#include "storage/durable_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace storage {
namespace {

// Takes the code as an argument, because clean-up calls such as unlink or close may overwrite
// errno before the message is built.
Error ErrnoError(const std::string& what, int code) {
  return Error{
      fmt::format("{}: {}", what, std::error_code(code, std::generic_category()).message()), code};
}

// A closing file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes it now; the error of close counts for written files.
  int Close() {
    const int result = ::close(fd_);
    // Keeps the destructor from closing the number again, which another thread may have been given
    // since.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status FlushFolder(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which means the current folder: for "a.chunk" this
  // opens ".".
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return ErrnoError("open " + folder.string(), errno);
  if (::fsync(dir.get()) != 0) return ErrnoError("flush " + folder.string(), errno);
  return {};
}

// A name no other writer in this process or another uses at the same time.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
  static std::atomic<uint64_t> serial{0};
  // The same folder keeps the later rename within one file system. In process 1234 the first call
  // for "spool/a.chunk" gives "spool/.a.chunk.1234.1.tmp".
  return path.parent_path() /
         fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), ++serial);
}

}  // namespace

Status CreatePrivateFolder(const std::filesystem::path& path) {
  // EEXIST tells that the name is taken, not by what. The lstat below decides, and as it does not
  // follow links, a link to a folder ends in ENOTDIR.
  if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
    return ErrnoError("mkdir " + path.string(), errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return ErrnoError("stat " + path.string(), errno);
  if (!S_ISDIR(st.st_mode)) return Error{path.string() + " is not a folder", ENOTDIR};
  return {};
}

Status WriteDurably(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path temporary = TemporaryBeside(path);
  // O_EXCL turns a leftover file or link of this name into an error instead of writing into it.
  Descriptor fd(::open(temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                       S_IRUSR | S_IWUSR));
  if (!fd.ok()) return ErrnoError("create " + temporary.string(), errno);
  // For failures once the temporary exists: it is removed, and the target is left as it was.
  const auto fail = [&](const std::string& what, int code) {
    ::unlink(temporary.c_str());
    return ErrnoError(what, code);
  };
  for (size_t written = 0; written < contents.size();) {
    const ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write " + temporary.string(), errno);
    }
    // write may take less than it was offered: if 4 of 10 bytes went, the next round offers 6 from
    // offset 4. Empty contents skip the loop and make an empty file.
    written += static_cast<size_t>(n);
  }
  // The data must be on disk before the name points to it; otherwise a crash after the rename
  // could leave the target incomplete.
  if (::fsync(fd.get()) != 0) return fail("flush " + temporary.string(), errno);
  if (fd.Close() != 0) return fail("close " + temporary.string(), errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail("rename to " + path.string(), errno);
  }
  // An error from this step comes after the rename, so path already shows the new contents
  // although the call reports a failure.
  return FlushFolder(path.parent_path());
}

Expected<std::string> ReadPlainFile(const std::filesystem::path& path, uint64_t maxBytes) {
  // Non-blocking for the open: a pipe under the name would wait for a writer for ever.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok()) return ErrnoError("open " + path.string(), errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ErrnoError("stat " + path.string(), errno);
  if (!S_ISREG(st.st_mode)) return Error{path.string() + " is not a plain file", EINVAL};
  // Checked before the buffer is allocated; a file of exactly maxBytes passes.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    return Error{fmt::format("{} holds more than {} bytes", path.string(), maxBytes), EFBIG};
  }
  std::string contents(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  // Asks for no more than the size measured above, so a file that grows meanwhile cannot pass the
  // bound.
  while (got < contents.size()) {
    const ssize_t n = ::read(fd.get(), contents.data() + got, contents.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("read " + path.string(), errno);
    }
    if (n == 0) break;  // shorter than it was: what is there counts
    got += static_cast<size_t>(n);
  }
  contents.resize(got);
  return contents;
}

Expected<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open " + folder.string(), errno);
  // On success the stream owns the descriptor and closedir closes it; after a failure it must be
  // closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int code = errno;
    ::close(fd);
    return ErrnoError("list " + folder.string(), code);
  }
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item{name, 0, false};
    struct stat st {};
    // Looks at the entry itself, so a link is not plain even when it leads to a plain file.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      item.plain = S_ISREG(st.st_mode);
      item.bytes = static_cast<uint64_t>(st.st_size);
    }
    entries.push_back(std::move(item));
  }
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return ErrnoError("list " + folder.string(), code);
  return entries;
}

Status RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return ErrnoError("rename " + from.string() + " to " + to.string(), errno);
  }
  // The folder that receives the name is the one flushed.
  return FlushFolder(to.parent_path());
}

Status RemoveFile(const std::filesystem::path& path) {
  // A name that is already gone counts as removed, so the call can be repeated.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return ErrnoError("remove " + path.string(), errno);
  }
  return {};
}

}  // namespace storage
