/*
 * Builds the access rights that new objects and files are created with. PrivateTo composes SDDL
 * text around the SID from ProcessAccountSid and hands it to FromText, which has Windows convert
 * it into a block from LocalFree's heap. The resulting object owns that block, and its
 * SECURITY_ATTRIBUTES points to the same one, so a move has to set both members.
 */
#include "platform/windows/security.h"

// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/wide_text.h"

namespace vantrel::platform {

std::wstring ProcessAccountSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // With no buffer this call can only fail, but it leaves the needed length in size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  std::wstring text;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* sid = nullptr;
    // The SID lies inside buffer, which must outlive this conversion.
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

Expected<SecurityDescriptor> SecurityDescriptor::FromText(const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    // Read first, since the formatting below may change the thread's last error.
    const DWORD code = GetLastError();
    return Error{fmt::format("security descriptor {}: {}", Narrow(sddl), SystemErrorText(code)),
                 static_cast<int64_t>(code)};
  }
  return SecurityDescriptor(descriptor);
}

Expected<SecurityDescriptor> SecurityDescriptor::PrivateTo(const std::wstring& owner) {
  // Owner "BA" gives "O:BAD:P(A;;GA;;;SY)..."; without an owner the text starts at "D:P" and
  // Windows picks the default owner.
  std::wstring sddl = owner.empty() ? L"" : L"O:" + owner;
  // P: protected, nothing inherited. GA: all access, for objects and files alike.
  sddl += L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";
  // LocalSystem's account is SYSTEM, which has its entry already.
  if (const std::wstring account = ProcessAccountSid(); !account.empty() && account != kSystemSid)
    sddl += L"(A;;GA;;;" + account + L")";
  return FromText(sddl);
}

SecurityDescriptor::SecurityDescriptor(PSECURITY_DESCRIPTOR descriptor)
    : descriptor_(descriptor), attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE} {}

// descriptor_ is declared before attributes_, so it already holds the taken pointer when
// attributes_ copies it.
SecurityDescriptor::SecurityDescriptor(SecurityDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)),
      attributes_{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE} {}

SecurityDescriptor& SecurityDescriptor::operator=(SecurityDescriptor&& other) noexcept {
  if (this != &other) {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, nullptr);
    attributes_.lpSecurityDescriptor = descriptor_;
  }
  return *this;
}

SecurityDescriptor::~SecurityDescriptor() {
  // Null after a move, when another object frees the block.
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

}  // namespace vantrel::platform
