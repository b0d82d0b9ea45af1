#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

// The spool's bounds unless the builder is given others (OrvaneBuilder::WithSpool).
inline constexpr int64_t DEFAULT_SPOOL_MAX_BYTES = 64LL * 1024 * 1024;
inline constexpr std::chrono::nanoseconds DEFAULT_SPOOL_MAX_AGE = std::chrono::minutes(105);
inline constexpr int64_t DEFAULT_SPOOL_MAX_FILES = 4096;

// The bounds of the spool: total bytes (0: no spool), the age of a file, the number of files.
struct SpoolLimits {
  int64_t maxBytes = DEFAULT_SPOOL_MAX_BYTES;
  std::chrono::nanoseconds maxAge = DEFAULT_SPOOL_MAX_AGE;
  int64_t maxFiles = DEFAULT_SPOOL_MAX_FILES;
};

// The budget of Orvane::Shutdown, and how long Orvane::ShutdownWithin(budget) may take past its
// budget at most: a cancelled request is given this long to end before what is left is counted
// and the call returns.
inline constexpr std::chrono::nanoseconds SHUTDOWN_BUDGET = std::chrono::seconds(10);
inline constexpr std::chrono::nanoseconds SHUTDOWN_OVERRUN = std::chrono::seconds(1);

}  // namespace orvane
