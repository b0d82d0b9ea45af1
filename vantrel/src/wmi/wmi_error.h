#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace vantrel::wmi {

// WMI status codes that the bindings report.
inline constexpr uint32_t kWbemFailed = 0x80041001;
inline constexpr uint32_t kWbemNotFound = 0x80041002;
inline constexpr uint32_t kWbemInvalidNamespace = 0x8004100E;
inline constexpr uint32_t kWbemInvalidClass = 0x80041010;
inline constexpr uint32_t kWbemInvalidQuery = 0x80041017;

// The text WMI gives for one of its own status codes ("Invalid namespace"), or empty when the
// code is not one of WMI's. The system's message table does not hold these texts.
std::string_view WbemStatusText(uint32_t hresult);

// The error of a failed COM or WMI call: "<call> failed with 0x8004100E: Invalid namespace",
// with the HRESULT as its code.
Error ComError(std::string_view call, uint32_t hresult, std::string_view text);

}  // namespace vantrel::wmi
