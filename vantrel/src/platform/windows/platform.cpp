#include "platform/platform.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <objbase.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/security.h"
#include "platform/windows/wide_text.h"

namespace vantrel::platform {
namespace {

// The owner of the object, in its text form, unless it is SYSTEM, the Administrators or the
// account the process runs as; "nobody" for an object without an owner.
std::optional<std::string> ForeignOwner(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "an owner that cannot be read";
  }
  const std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  if (owner == nullptr) return "nobody";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(owner, &text)) return "an owner that cannot be read";
  const std::wstring sid = text;
  LocalFree(text);
  if (sid == kSystemSid || sid == kAdministratorsSid || sid == ProcessAccountSid())
    return std::nullopt;
  return Narrow(sid);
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

InstanceLock AcquireInstanceLock(const std::string& name, const std::filesystem::path&) {
  InstanceLock lock;
  // The service runs in session 0 and a console instance in an administrator's session: only
  // the Global namespace spans both. A name that gives its namespace keeps it.
  const std::wstring wide =
      name.find('\\') == std::string::npos ? L"Global\\" + Widen(name) : Widen(name);
  // Owned by the Administrators, so that another instance can tell it from an object of the name
  // that someone else made; an account that may not give them an object runs as itself.
  Expected<SecurityDescriptor> security = SecurityDescriptor::PrivateTo(L"BA");
  if (!security) {
    lock.status = security.error();
    return lock;
  }
  SetLastError(ERROR_SUCCESS);
  HANDLE handle = CreateMutexW(security->attributes(), FALSE, wide.c_str());
  DWORD code = GetLastError();
  if (handle == nullptr && code == ERROR_INVALID_OWNER) {
    security = SecurityDescriptor::PrivateTo();
    if (!security) {
      lock.status = security.error();
      return lock;
    }
    SetLastError(ERROR_SUCCESS);
    handle = CreateMutexW(security->attributes(), FALSE, wide.c_str());
    code = GetLastError();
  }
  if (handle == nullptr) {
    // An instance's mutex lets SYSTEM, the Administrators and the agent's account in: one that
    // keeps this process out is someone else's.
    if (code == ERROR_ACCESS_DENIED) {
      lock.foreign = fmt::format("{} (no access for this account)", Narrow(wide));
    } else {
      lock.status = Error{SystemErrorText(code), static_cast<int64_t>(code)};
    }
    return lock;
  }
  if (code == ERROR_ALREADY_EXISTS) {
    const std::optional<std::string> owner = ForeignOwner(handle);
    CloseHandle(handle);
    if (owner) {
      lock.foreign = fmt::format("{} (owned by {})", Narrow(wide), *owner);
    } else {
      lock.status = Error{SystemErrorText(code), static_cast<int64_t>(code)};
    }
    return lock;
  }
  // The handle stays open for the life of the process.
  static std::mutex mutex;
  static std::vector<HANDLE>* held = new std::vector<HANDLE>();
  std::lock_guard guard(mutex);
  held->push_back(handle);
  return lock;
}

Expected<std::string> ReadRegularFile(const std::filesystem::path& path, Links links) {
  // A directory cannot be opened this way; a pipe or a device can, and is refused below.
  const DWORD flags =
      FILE_ATTRIBUTE_NORMAL | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return Error{fmt::format("open {}: {}", path.string(), SystemErrorText(code)),
                 static_cast<int64_t>(code)};
  }
  const std::unique_ptr<void, decltype(&CloseHandle)> file(handle, &CloseHandle);
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    return Error{fmt::format("open {}: not a regular file", path.string()),
                 static_cast<int64_t>(ERROR_INVALID_FUNCTION)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (links == Links::Refuse && (!GetFileInformationByHandle(handle, &info) ||
                                 (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    return Error{fmt::format("open {}: it is a link", path.string()),
                 static_cast<int64_t>(ERROR_CANT_ACCESS_FILE)};
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      const DWORD code = GetLastError();
      return Error{fmt::format("read {}: {}", path.string(), SystemErrorText(code)),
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
                             static_cast<unsigned>(hr), SystemErrorText(static_cast<DWORD>(hr))),
                 static_cast<int64_t>(hr)};
  }
  return {};
}

void UninitializeCom() {
  CoUninitialize();
}

}  // namespace vantrel::platform
