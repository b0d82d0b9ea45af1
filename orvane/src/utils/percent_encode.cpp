/*
 * Builds the escaped text byte by byte, so a multi-byte UTF-8 character becomes one %XX escape per
 * byte.
 */
#include "utils/percent_encode.h"

namespace orvane::utils {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Unsigned, so that a byte above 0x7F shifts to an index from 0 to 15: 0xE9 gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (ch == RESERVED_CHARACTERS) continue;
    if (Unreserved(c)) {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace orvane::utils
