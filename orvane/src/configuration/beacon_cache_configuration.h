#pragma once

#include <chrono>
#include <cstdint>

namespace orvane {

inline constexpr std::chrono::nanoseconds DEFAULT_MAX_RECORD_AGE = std::chrono::seconds(6300);
inline constexpr int64_t DEFAULT_LOWER_MEMORY_BOUNDARY_IN_BYTES = 80LL * 1024 * 1024;
inline constexpr int64_t DEFAULT_UPPER_MEMORY_BOUNDARY_IN_BYTES = 100LL * 1024 * 1024;

// The limits the cache evictor keeps. Byte counts are those of the beacon cache: two per byte of
// record text. The lower bound plays no part in eviction.
struct BeaconCacheConfiguration {
  std::chrono::nanoseconds MaxRecordAge = DEFAULT_MAX_RECORD_AGE;
  int64_t CacheSizeLowerBound = DEFAULT_LOWER_MEMORY_BOUNDARY_IN_BYTES;
  int64_t CacheSizeUpperBound = DEFAULT_UPPER_MEMORY_BOUNDARY_IN_BYTES;
};

}  // namespace orvane
