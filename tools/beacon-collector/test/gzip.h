#pragma once

#include <string>
#include <string_view>

namespace vantrel::collector::test_support {

// One gzip member holding `text`, as the SDK compresses a chunk.
std::string Gzip(std::string_view text);

}  // namespace vantrel::collector::test_support
