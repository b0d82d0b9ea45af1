#pragma once

#include <windows.h>

#include <string>

#include "common/expected.h"

// Access rights of the objects and files the agent makes.
namespace vantrel::platform {

// The SIDs of LocalSystem and of the Administrators group, in their text form.
inline constexpr const wchar_t* kSystemSid = L"S-1-5-18";
inline constexpr const wchar_t* kAdministratorsSid = L"S-1-5-32-544";

// The SID of the account the process runs as, in its text form ("S-1-5-18" for LocalSystem);
// empty when the system does not tell it.
std::wstring ProcessAccountSid();

// A security descriptor made from its text form (SDDL), for the SECURITY_ATTRIBUTES of a new
// object or file; freed on destruction.
class SecurityDescriptor {
 public:
  static Expected<SecurityDescriptor> FromText(const std::wstring& sddl);
  // Owned by `owner` (an SDDL SID such as "BA"), with full access for SYSTEM, the Administrators
  // and the account the process runs as, and for nobody else, whatever the folder or namespace
  // would pass on.
  static Expected<SecurityDescriptor> PrivateTo(const std::wstring& owner = L"");

  SecurityDescriptor(SecurityDescriptor&& other) noexcept;
  SecurityDescriptor& operator=(SecurityDescriptor&& other) noexcept;
  SecurityDescriptor(const SecurityDescriptor&) = delete;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
  ~SecurityDescriptor();

  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  explicit SecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
  PSECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
};

}  // namespace vantrel::platform
