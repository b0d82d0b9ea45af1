/*
 * Keeps one file open for appending and checks the paths around it. OpenForAppend takes an
 * existing file and CreateNew makes one; both close the current file first, and after a failure
 * the object stays closed. On success they set native_ and size_ together, Write adds to size_
 * what reached the file, and Close resets both. Links are opened as themselves, so that
 * NotOwnRegularFile and DirectoryProblem can refuse them.
 */
#include "logging/output_file.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <fmt/format.h>

#include "logging/windows_text.h"

namespace logging {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Opens a symbolic link, junction or other reparse point itself instead of what it points to.
constexpr DWORD kNoFollow = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

HANDLE AsHandle(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// Why the opened `file` is not a regular file with a single link, or nothing.
std::optional<std::string> NotOwnRegularFile(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  if (!GetFileInformationByHandle(file, &info)) return SystemErrorText(GetLastError());
  constexpr DWORD kNotRegular =
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  // With a second hard link, writes here would also change a file known under another name, so the
  // count must be exactly 1.
  if ((info.dwFileAttributes & kNotRegular) != 0 || info.nNumberOfLinks != 1 ||
      GetFileType(file) != FILE_TYPE_DISK) {
    return std::string("not a regular file with a single link");
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileError> OutputFile::OpenForAppend(const std::filesystem::path& path) {
  Close();
  // Append data only: every write lands at the end of the file.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING, kNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Read before the message is built, since later system calls may overwrite the thread's last
    // error.
    const DWORD code = GetLastError();
    FileError error{fmt::format("open {}: {}", path.string(), SystemErrorText(code))};
    // Set for an absent file alone: an absent folder gives ERROR_PATH_NOT_FOUND and leaves this
    // unset.
    error.missing = code == ERROR_FILE_NOT_FOUND;
    return error;
  }
  // Checked on the open handle, not the path, so the file examined is the one written to even if
  // the name changes meanwhile.
  BY_HANDLE_FILE_INFORMATION info{};
  if (auto reason = NotOwnRegularFile(file, info)) {
    CloseHandle(file);
    return FileError{fmt::format("open {}: {}", path.string(), *reason)};
  }
  native_ = reinterpret_cast<std::intptr_t>(file);
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return std::nullopt;
}

std::optional<FileError> OutputFile::CreateNew(const std::filesystem::path& path) {
  Close();
  // CREATE_NEW fails if the name exists, even as a link, so what opens here is new and empty and
  // needs no NotOwnRegularFile check.
  const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, CREATE_NEW, kNoFollow, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    FileError error{fmt::format("create {}: {}", path.string(), SystemErrorText(code))};
    error.name_taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return error;
  }
  native_ = reinterpret_cast<std::intptr_t>(file);
  size_ = 0;
  return std::nullopt;
}

std::optional<std::string> OutputFile::Write(std::string_view bytes) {
  if (!is_open()) return "file is not open";
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so long input goes in pieces of at most 1 GiB: 2.5 GiB takes
    // 1, 1 and 0.5.
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(AsHandle(native_), bytes.data(), chunk, &written, nullptr)) {
      // Pieces written before the failure stay in the file and in size_.
      return SystemErrorText(GetLastError());
    }
    // Without this, a write that succeeds with no progress would loop for ever.
    if (written == 0) return std::string("nothing written");
    size_ += written;
    bytes.remove_prefix(written);
  }
  return std::nullopt;
}

void OutputFile::Close() {
  if (native_ != kClosed) CloseHandle(AsHandle(native_));
  native_ = kClosed;
  size_ = 0;
}

std::optional<std::string> CreatePrivateDirectory(const std::filesystem::path& path) {
  // The ACL comes from the folder above: installed under Program Files, only administrators and
  // the system may write there.
  if (CreateDirectoryW(path.c_str(), nullptr)) return std::nullopt;
  const DWORD code = GetLastError();
  // An existing name counts as success if it is a real directory.
  if (code == ERROR_ALREADY_EXISTS) return DirectoryProblem(path);
  return fmt::format("mkdir {}: {}", path.string(), SystemErrorText(code));
}

std::optional<std::string> DirectoryProblem(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    // An absent path is no problem, so nothing is returned and the caller may still create it.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return fmt::format("stat {}: {}", path.string(), SystemErrorText(code));
  }
  // Tested before the directory bit, because a link to a directory carries both attributes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fmt::format("{} is a link", path.string());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fmt::format("{} is not a directory", path.string());
  }
  return std::nullopt;
}

bool IsOwnRegularFile(const std::filesystem::path& path) {
  // Backup semantics would open a directory too; NotOwnRegularFile then refuses it.
  const HANDLE file =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool own = !NotOwnRegularFile(file, info).has_value();
  CloseHandle(file);
  return own;
}

}  // namespace logging
