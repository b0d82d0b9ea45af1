// The registry binding: string values under HKEY_LOCAL_MACHINE in the native (64-bit) view.
#include "registry/registry_reader.h"

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "wmi/windows/wide_text.h"

namespace vantrel::registry {

namespace {

using wmi::windows::Narrow;
using wmi::windows::SystemErrorText;
using wmi::windows::Widen;

// Keeps the numeric status beside the system's text, so a caller can test the code without parsing
// the message.
Error Win32Error(LSTATUS status) {
  return Error{SystemErrorText(static_cast<DWORD>(status)), status};
}

// Lets a unique_ptr own the HKEY, so the key closes with its owner and no return path needs a call
// of its own.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

class WindowsKey final : public RegistryKey {
 public:
  explicit WindowsKey(KeyHandle key) : key_(std::move(key)) {}

  // A first call without a buffer asks for type and size; the loop then reads the data into a
  // buffer of that size, and again if the value grew. Any other status ends the loop and becomes
  // the error.
  Expected<std::string> ReadString(const std::string& name) override {
    const std::wstring wname = Widen(name);
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type, nullptr, &size);
    std::vector<wchar_t> buffer;
    // The value can grow between the two calls; ask again with the new size.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
      if (type != REG_SZ && type != REG_EXPAND_SZ) return Win32Error(ERROR_UNSUPPORTED_TYPE);
      // Sizes are in bytes: a 10-byte value gets 5 + 1 elements, and 12 bytes are offered as
      // capacity.
      buffer.assign(size / sizeof(wchar_t) + 1, L'\0');
      DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
      status = RegQueryValueExW(key_.get(), wname.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.data()), &capacity);
      if (status == ERROR_SUCCESS) {
        // The type is checked again because the value may have been replaced since its size was
        // asked.
        if (type != REG_SZ && type != REG_EXPAND_SZ) return Win32Error(ERROR_UNSUPPORTED_TYPE);
        // The stored data need not end with a NUL; the extra element above guarantees one.
        const std::wstring_view text(buffer.data(), capacity / sizeof(wchar_t));
        return Narrow(text.substr(0, text.find(L'\0')));
      }
      // On ERROR_MORE_DATA the call has put the needed byte count in capacity.
      size = capacity;
    }
    return Win32Error(status);
  }

 private:
  KeyHandle key_;
};

class WindowsRegistryReader final : public RegistryReader {
 public:
  Expected<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) override {
    HKEY key = nullptr;
    // The 64-bit flag gives a 32-bit process the same view; the access asked for covers querying
    // values only.
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Widen(path).c_str(), 0,
                                         KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    if (status != ERROR_SUCCESS) return Win32Error(status);
    return std::unique_ptr<RegistryKey>(std::make_unique<WindowsKey>(KeyHandle(key)));
  }
};

}  // namespace

std::unique_ptr<RegistryReader> NewPlatformRegistryReader() {
  return std::make_unique<WindowsRegistryReader>();
}

}  // namespace vantrel::registry
