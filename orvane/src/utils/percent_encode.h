#pragma once

#include <string>
#include <string_view>

namespace orvane::utils {

// The character PercentEncode removes before escaping.
inline constexpr char RESERVED_CHARACTERS = '_';

// Removes every '_' from `text`, then escapes the rest for a URL query component: letters,
// digits, '-', '.', '_' and '~' stay, a space becomes '+', every other byte becomes '%' and two
// upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text);

}  // namespace orvane::utils
