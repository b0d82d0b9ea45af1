/*
 * Builds the error for a failed call from its HRESULT, trying WMI's status text first and the
 * system's message second.
 */
#include "wmi/windows/com_error.h"

#include <cstdint>
#include <string>

#include "wmi/windows/wide_text.h"
#include "wmi/wmi_error.h"

namespace vantrel::wmi::windows {

Error HresultError(std::string_view call, HRESULT hr) {
  const auto code = static_cast<uint32_t>(hr);
  std::string text(WbemStatusText(code));
  if (text.empty()) text = SystemErrorText(code);
  return ComError(call, code, text);
}

}  // namespace vantrel::wmi::windows
