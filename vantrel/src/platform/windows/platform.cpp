#include "platform/platform.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/wide_text.h"

namespace vantrel::platform {
namespace {

// The system's text for an error code, without the trailing line break.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = Narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = fmt::format("error 0x{:08x}", static_cast<unsigned>(code));
  return text;
}

class AlgorithmHandle {
 public:
  ~AlgorithmHandle() {
    if (handle != nullptr) BCryptCloseAlgorithmProvider(handle, 0);
  }
  BCRYPT_ALG_HANDLE handle = nullptr;
};

class HashHandle {
 public:
  ~HashHandle() {
    if (handle != nullptr) BCryptDestroyHash(handle);
  }
  BCRYPT_HASH_HANDLE handle = nullptr;
};

}  // namespace

Status AcquireNamedMutex(const std::string& name) {
  // The service runs in session 0 and a console instance in an administrator's session: only
  // the Global namespace spans both. A name that gives its namespace keeps it.
  const std::wstring wide =
      name.find('\\') == std::string::npos ? L"Global\\" + Widen(name) : Widen(name);
  SetLastError(ERROR_SUCCESS);
  HANDLE handle = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD code = GetLastError();
  if (handle == nullptr || code != ERROR_SUCCESS) {
    if (handle != nullptr) CloseHandle(handle);
    return Error{SystemMessage(code), static_cast<int64_t>(code)};
  }
  // The handle stays open for the life of the process.
  static std::mutex mutex;
  static std::vector<HANDLE>* held = new std::vector<HANDLE>();
  std::lock_guard lock(mutex);
  held->push_back(handle);
  return {};
}

Expected<std::string> ReadRegularFile(const std::filesystem::path& path) {
  // A directory cannot be opened this way; a pipe or a device can, and is refused below.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Error{fmt::format("open {}: {}", path.string(), SystemMessage(code)),
                 static_cast<int64_t>(code)};
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> file(handle, &CloseHandle);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return Error{fmt::format("open {}: not a regular file", path.string()),
                 static_cast<int64_t>(ERROR_INVALID_FUNCTION)};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD code = GetLastError();
      return Error{fmt::format("read {}: {}", path.string(), SystemMessage(code)),
                   static_cast<int64_t>(code)};
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

std::filesystem::path ExecutableDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::filesystem::current_path();
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
}

std::string HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  if (size == 0) return {};
  std::wstring buffer(size, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buffer.data(), &size)) return {};
  return Narrow(std::wstring_view(buffer.data(), size));
}

uint64_t ThreadId() {
  return GetCurrentThreadId();
}

void ReleaseHeap() {
  HeapCompact(GetProcessHeap(), 0);
}

void LimitHeapArenas() {
  // The process heap is one heap whatever the number of threads.
}

std::string Md5Hex(std::string_view bytes) {
  AlgorithmHandle algorithm;
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    return {};
  }
  HashHandle hash;
  if (!BCRYPT_SUCCESS(
          BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0))) {
    return {};
  }
  // BCryptHashData takes at most a ULONG per call.
  size_t offset = 0;
  while (offset < bytes.size()) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - offset, 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + offset));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash.handle, data, chunk, 0))) return {};
    offset += chunk;
  }
  UCHAR digest[16];
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.handle, digest, sizeof digest, 0))) return {};
  std::string hex;
  hex.reserve(32);
  for (UCHAR b : digest)
    hex += fmt::format("{:02x}", b);
  return hex;
}

Status InitializeCom() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Anything but plain success counts, also S_FALSE (already initialised on this thread).
  if (hr != S_OK) {
    return Error{fmt::format("CoInitializeEx failed with code 0x{:08x}: {}",
                             static_cast<unsigned>(hr), SystemMessage(static_cast<DWORD>(hr))),
                 static_cast<int64_t>(hr)};
  }
  return {};
}

void UninitializeCom() {
  CoUninitialize();
}

}  // namespace vantrel::platform
