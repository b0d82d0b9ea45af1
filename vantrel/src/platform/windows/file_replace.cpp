#include "platform/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/windows/security.h"
#include "platform/windows/wide_text.h"

namespace vantrel::platform {
namespace {

Error LastError(const std::string& what) {
  const DWORD code = GetLastError();
  return Error{fmt::format("{}: {}", what, SystemErrorText(code)), static_cast<int64_t>(code)};
}

// Names tried for the new file before giving up: one that exists already (a link planted there
// included) is never opened.
constexpr int kTemporaryNames = 100;

}  // namespace

Status ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  Expected<SecurityDescriptor> security = SecurityDescriptor::PrivateTo();
  if (!security) return security.error();
  std::wstring temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < kTemporaryNames && file == INVALID_HANDLE_VALUE; ++i) {
    temporary = path.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(i) + L".new";
    file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security->attributes(), CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return LastError("create a file beside " + path.string());
  const auto fail = [&](const char* what) {
    Error error = LastError(fmt::format("{} {}", what, Narrow(temporary)));
    CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return error;
  };
  for (size_t written = 0; written < contents.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - written, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(file, contents.data() + written, chunk, &n, nullptr)) return fail("write");
    written += n;
  }
  if (!FlushFileBuffers(file)) return fail("flush");
  CloseHandle(file);
  // Replaces a link at the name itself, not what it points to; the new file keeps its rights.
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error error = LastError("replace " + path.string());
    DeleteFileW(temporary.c_str());
    return error;
  }
  return {};
}

FileWriteLock::~FileWriteLock() {
  if (native_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(native_));
}

Expected<FileWriteLock> LockForWriting(const std::filesystem::path& path,
                                       std::chrono::milliseconds wait) {
  const std::wstring name = path.wstring() + L".lock";
  Expected<SecurityDescriptor> security = SecurityDescriptor::PrivateTo();
  if (!security) return security.error();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // No sharing: a second writer cannot open it until the first closes it, and closing deletes
    // it, also when the process ends.
    const HANDLE file = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, security->attributes(), OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return FileWriteLock(reinterpret_cast<std::intptr_t>(file));
    const DWORD code = GetLastError();
    // Access is denied while the last writer's file waits for its deletion.
    if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED) {
      return Error{fmt::format("lock {}: {}", Narrow(name), SystemErrorText(code)),
                   static_cast<int64_t>(code)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      if (code == ERROR_SHARING_VIOLATION) {
        return Error{
            fmt::format("{} is being written by another process; try again", path.string()),
            static_cast<int64_t>(code)};
      }
      return Error{fmt::format("lock {}: {}", Narrow(name), SystemErrorText(code)),
                   static_cast<int64_t>(code)};
    }
    std::this_thread::sleep_for(kWriteLockRetry);
  }
}

}  // namespace vantrel::platform
