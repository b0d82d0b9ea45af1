/*
 * Stores, reads, lists and removes files through the Win32 API. A write fills and flushes a
 * temporary file beside the target, closes it and moves it over the target with write-through.
 * Reads and folder checks look at a reparse point itself, not at what it leads to, and refuse it.
 * Failed turns the calling thread's last error into an Error, so it has to run before any clean-up
 * call that may change that code.
 */
#include "storage/durable_file.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

namespace storage {
namespace {

// Lets others read, write, rename or delete the file while it is being read. Without the write
// share, opening would fail whenever another process has the file open for writing.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error Failed(const std::string& what, const std::filesystem::path& path) {
  // Fetched first, since the formatting below might make system calls that replace the last error.
  const DWORD code = GetLastError();
  return Error{fmt::format("{} {} failed with code {}", what, path.string(), code),
               static_cast<int64_t>(code)};
}

// A closing file handle.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (ok()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (ok()) CloseHandle(handle_);
    // Marks the handle as gone, so that the destructor or a second Close does not close it again.
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
  static std::atomic<uint64_t> serial{0};
  // The serial separates calls within a process and the process id separates processes: process
  // 1234 first makes ".a.chunk.1234.1.tmp" for "a.chunk".
  return path.parent_path() /
         fmt::format(".{}.{}.{}.tmp", path.filename().string(), GetCurrentProcessId(), ++serial);
}

bool IsLinkOrFolder(DWORD attributes) {
  // One of the two bits is enough: a link to a file, a plain folder and a junction each give true.
  return (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0;
}

}  // namespace

Status CreatePrivateFolder(const std::filesystem::path& path) {
  // The name may be taken by a file or a link, which also gives ERROR_ALREADY_EXISTS; the
  // attributes read below tell them from a real folder.
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Failed("CreateDirectoryW", path);
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Failed("GetFileAttributesW", path);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return Error{path.string() + " is not a folder", ERROR_DIRECTORY};
  }
  return {};
}

Status WriteDurably(const std::filesystem::path& path, std::string_view contents) {
  const std::filesystem::path temporary = TemporaryBeside(path);
  // Made in the target's folder, so that it takes the rights the folder passes on.
  Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) return Failed("CreateFileW", temporary);
  // The order matters: the error is taken before the other calls can replace it, and the file is
  // closed before it is deleted, because it was opened without sharing and could not be deleted
  // while open.
  const auto fail = [&](const char* what) {
    Error error = Failed(what, temporary);
    file.Close();
    DeleteFileW(temporary.c_str());
    return error;
  };
  for (size_t written = 0; written < contents.size();) {
    // WriteFile counts in a DWORD, so large contents go in pieces of at most 1 MiB: 2.5 MiB are
    // written as 1, 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - written, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(file.get(), contents.data() + written, chunk, &n, nullptr)) {
      return fail("WriteFile");
    }
    written += n;
  }
  if (!FlushFileBuffers(file.get())) return fail("FlushFileBuffers");
  // The move below would fail with a sharing violation while this unshared handle is open.
  file.Close();
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Built before DeleteFileW, which would replace the code of the failed move.
    Error error = Failed("MoveFileExW", path);
    DeleteFileW(temporary.c_str());
    return error;
  }
  return {};
}

Expected<std::string> ReadPlainFile(const std::filesystem::path& path, uint64_t maxBytes) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.ok()) return Failed("CreateFileW", path);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return Failed("GetFileInformationByHandle", path);
  }
  // The open above did not follow a link, so these attributes are the link's own. The file type
  // rules out pipes and devices, which have no size to check.
  if (IsLinkOrFolder(info.dwFileAttributes) || GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error{path.string() + " is not a plain file", ERROR_INVALID_PARAMETER};
  }
  // Joins the two halves: high 1 and low 5 give 4294967301 bytes.
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    return Error{fmt::format("{} holds more than {} bytes", path.string(), maxBytes),
                 ERROR_FILE_TOO_LARGE};
  }
  std::string contents(static_cast<size_t>(size), '\0');
  size_t got = 0;
  while (got < contents.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - got, 1 << 20));
    DWORD n = 0;
    if (!ReadFile(file.get(), contents.data() + got, chunk, &n, nullptr)) {
      return Failed("ReadFile", path);
    }
    // The file became shorter after its size was taken; resize then cuts the buffer to what was
    // read.
    if (n == 0) break;
    got += n;
  }
  contents.resize(got);
  return contents;
}

Expected<std::vector<FolderEntry>> ListFolder(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return Failed("FindFirstFileW", folder);
  std::vector<FolderEntry> entries;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on to the
    // next entry.
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = std::filesystem::path(name).string();
    entry.plain = !IsLinkOrFolder(found.dwFileAttributes);
    entry.bytes = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  // Read before FindClose can change it. ERROR_NO_MORE_FILES is the normal end; another code means
  // that the list is incomplete, and it is dropped.
  const DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    return Error{fmt::format("FindNextFileW {} failed with code {}", folder.string(), code),
                 static_cast<int64_t>(code)};
  }
  return entries;
}

Status RenameDurably(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
  // and a delete.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Failed("MoveFileExW", from);
  }
  return {};
}

Status RemoveFile(const std::filesystem::path& path) {
  // A missing file counts as removed, but a missing folder gives ERROR_PATH_NOT_FOUND and is
  // reported.
  if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return Failed("DeleteFileW", path);
  }
  return {};
}

}  // namespace storage
