#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace orvane {

// An optional sign followed by decimal digits, within the 64-bit range; nothing else (no spaces).
inline std::optional<int64_t> ParseDecimalInt64(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// value * factor, held at the 64-bit limits instead of overflowing: a server value too large to
// count in the SDK's units means "as large as can be".
inline int64_t SaturatingMultiply(int64_t value, int64_t factor) {
  int64_t result = 0;
  if (__builtin_mul_overflow(value, factor, &result)) {
    return ((value < 0) != (factor < 0)) ? std::numeric_limits<int64_t>::min()
                                         : std::numeric_limits<int64_t>::max();
  }
  return result;
}

}  // namespace orvane
