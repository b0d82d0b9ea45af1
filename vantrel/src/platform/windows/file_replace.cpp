#include "platform/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

namespace vantrel::platform {
namespace {

Error LastError(const std::string& what) {
  const DWORD code = GetLastError();
  return Error{fmt::format("{} failed with code {}", what, code), static_cast<int64_t>(code)};
}

}  // namespace

Status ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents) {
  const std::wstring temporary =
      path.wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L".new";
  // Made in the target's folder, so that it takes the rights the folder passes on.
  const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError("CreateFileW");
  const auto fail = [&](const char* what) {
    Error error = LastError(what);
    CloseHandle(file);
    DeleteFileW(temporary.c_str());
    return error;
  };
  for (size_t written = 0; written < contents.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - written, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(file, contents.data() + written, chunk, &n, nullptr)) return fail("WriteFile");
    written += n;
  }
  if (!FlushFileBuffers(file)) return fail("FlushFileBuffers");
  CloseHandle(file);
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error error = LastError("MoveFileExW");
    DeleteFileW(temporary.c_str());
    return error;
  }
  return {};
}

}  // namespace vantrel::platform
