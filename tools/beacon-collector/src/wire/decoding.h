#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/expected.h"

namespace vantrel::collector {

// Key-value pairs in the order they were written on the wire.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Replaces every "%XX" (two hexadecimal digits, either case) with its byte; anything else, a
// lone '%' and '+' included, stays as it is. Beacon values escape only '%', '&' and '='.
std::string PercentDecode(std::string_view text);

// Splits a URL query ("a=1&b=x+y") into pairs, decoding '+' as a space and "%XX" as a byte.
Pairs ParseQuery(std::string_view query);

// Pairs in the beacon's own form, "key=value" joined by '&' with '%', '&' and '=' escaped, and
// back: DecodePairs(EncodePairs(pairs)) gives the pairs again, whatever bytes they hold.
std::string EncodePairs(const Pairs& pairs);
Pairs DecodePairs(std::string_view text);

// The value of the first pair named `key`, or nullptr.
const std::string* FindValue(const Pairs& pairs, std::string_view key);
// The value of the first pair named `key`, or "" when there is none.
std::string TextValue(const Pairs& pairs, std::string_view key);
// The value of the first pair named `key` read as a whole number (strtoll: leading digits, 0 when
// none), or 0 when there is none.
int64_t IntegerValue(const Pairs& pairs, std::string_view key);

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Inflates a gzip body (one or more members). Fails on anything that is not complete gzip data
// and on output larger than `max_size`, so a hostile body cannot exhaust memory.
Expected<std::string> Gunzip(std::string_view data, std::size_t max_size = 64u << 20);

}  // namespace vantrel::collector
