/*
 * Passes bytes to a C stream and flushes after each write, so a failure shows in the same call.
 */
#include "logging/stream_writer.h"

#include <cerrno>
#include <system_error>

namespace logging {

std::optional<std::string> StreamWriter::Write(std::string_view bytes) {
  if (stream_ == nullptr) return "no stream to write to";
  errno = 0;
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  if (written != bytes.size() || std::fflush(stream_) != 0) {
    // With errno still 0, EIO supplies the error text.
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stream_);
    return std::error_code(error, std::generic_category()).message();
  }
  return std::nullopt;
}

}  // namespace logging
