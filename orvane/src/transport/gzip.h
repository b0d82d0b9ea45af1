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
// The data of one gzip member that must make up all of `gzip`, checked against the member's own
// CRC-32 and length; an error when it is cut short, followed by anything, fails its check, or
// would unpack to more than `maxBytes`.
GzipResult GzipDecompress(std::string_view gzip, size_t maxBytes);

}  // namespace orvane::transport
