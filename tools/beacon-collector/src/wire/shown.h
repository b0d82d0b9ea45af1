#pragma once

#include <string>
#include <string_view>

#include "logging/line_format.h"

namespace vantrel::collector {

// Text from outside as the collector prints it: control characters escaped, so that nothing it
// receives can move the cursor, clear the screen, retitle the terminal or forge lines.
inline std::string Shown(std::string_view text) {
  std::string out;
  logging::AppendEscaped(out, text);
  return out;
}

}  // namespace vantrel::collector
