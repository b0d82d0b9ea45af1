#pragma once

#include <cstdint>
#include <string_view>

namespace vantrel::utils {

// FNV-1 (multiply, then XOR), 64 bits, over the bytes of `text`; the unsigned result's bits are
// returned as a signed number, as the SDK takes its device ids.
int64_t Hash(std::string_view text);

}  // namespace vantrel::utils
