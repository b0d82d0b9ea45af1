#pragma once

#include <cstddef>
#include <string_view>

namespace vantrel::utils {

// Whether JSON text nests arrays and objects deeper than `limit` levels (brackets inside strings
// do not count). Reading JSON, and copying, freeing or writing out what it gives, goes one call
// deeper per level, and an indented copy grows with the square of the depth: text nested
// thousands deep would overflow the stack or the disk. Meant for a test before the text is parsed.
bool NestedDeeperThan(std::string_view text, size_t limit);

}  // namespace vantrel::utils
