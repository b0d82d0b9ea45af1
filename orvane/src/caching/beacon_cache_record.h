#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "logging/time.h"

namespace orvane {

// Bytes counted per byte of record text.
inline constexpr int64_t CHAR_SIZE_BYTES = 2;

// One serialised beacon record.
struct BeaconCacheRecord {
  logging::Time timestamp;        // the time the record belongs to; eviction compares it
  std::string data;               // one complete record, without the delimiter that joins records
  bool markedForSending = false;  // in the chunk currently in flight

  int64_t getDataSizeInBytes() const { return static_cast<int64_t>(data.size()) * CHAR_SIZE_BYTES; }
};

inline BeaconCacheRecord NewBeaconCacheRecord(logging::Time timestamp, std::string data) {
  return BeaconCacheRecord{timestamp, std::move(data), false};
}

}  // namespace orvane
