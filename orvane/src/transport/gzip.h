#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::transport {

// The gzip form of `data` at zlib's default compression level, or the error text.
struct GzipResult {
  std::string data;
  std::optional<std::string> error;
};

GzipResult GzipCompress(std::string_view data);

}  // namespace orvane::transport
