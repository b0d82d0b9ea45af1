#pragma once

#include <memory>
#include <string>

#include "common/expected.h"

namespace vantrel::registry {

// An open registry key; closed when the object goes away.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // A string value (REG_SZ, or REG_EXPAND_SZ unexpanded) as UTF-8, up to its first NUL. An error
  // when the value is missing or of another type.
  virtual Expected<std::string> ReadString(const std::string& name) = 0;
};

// Read access to string values under HKEY_LOCAL_MACHINE in the native registry view. Windows
// binds it to the registry, other platforms to the fixture tree; tests put doubles behind it.
class RegistryReader {
 public:
  virtual ~RegistryReader() = default;
  // Opens `path` (such as "SOFTWARE\\Citrix\\Ica\\Session\\5\\Connection") for querying values;
  // the error text is the system's message, for example for a missing key.
  virtual Expected<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) = 0;
};

// The platform's binding.
std::unique_ptr<RegistryReader> NewPlatformRegistryReader();

}  // namespace vantrel::registry
