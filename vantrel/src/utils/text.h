#pragma once

#include <string_view>

namespace vantrel::utils {

// ASCII case-insensitive equality (Windows ignores the case of names: users, classes, keys).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace vantrel::utils
