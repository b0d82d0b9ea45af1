#include "wmi/wmi_error.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace vantrel::wmi {

std::string_view WbemStatusText(uint32_t hresult) {
  static constexpr std::array<std::pair<uint32_t, std::string_view>, 16> kTexts{{
      {0x80041001, "Generic failure"},
      {0x80041002, "Not found"},
      {0x80041003, "Access denied"},
      {0x80041004, "Provider failure"},
      {0x80041005, "Type mismatch"},
      {0x80041006, "Out of memory"},
      {0x80041008, "Invalid parameter"},
      {0x8004100A, "Critical error"},
      {0x8004100C, "Not supported"},
      {0x8004100E, "Invalid namespace"},
      {0x80041010, "Invalid class"},
      {0x80041011, "Provider not found"},
      {0x80041013, "Provider load failure"},
      {0x80041017, "Invalid query"},
      {0x80041018, "Invalid query type"},
      {0x80041032, "Call cancelled"},
  }};
  for (const auto& [code, text] : kTexts) {
    if (code == hresult) return text;
  }
  return {};
}

Error ComError(std::string_view call, uint32_t hresult, std::string_view text) {
  return Error{fmt::format("{} failed with 0x{:08X}: {}", call, hresult, text),
               static_cast<int64_t>(hresult)};
}

}  // namespace vantrel::wmi
