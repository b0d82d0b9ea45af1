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
  logging::Time timestamp;  // the time the record belongs to; eviction compares it
  std::string data;         // one complete record, without the delimiter that joins records
  uint64_t sequence = 0;    // the order in which the cache took it, from 1

  int64_t getDataSizeInBytes() const { return static_cast<int64_t>(data.size()) * CHAR_SIZE_BYTES; }
};

inline BeaconCacheRecord NewBeaconCacheRecord(logging::Time timestamp, std::string data) {
  return BeaconCacheRecord{timestamp, std::move(data), 0};
}

// Records taken out of the cache for one chunk.
struct ChunkRecords {
  std::string text;  // each record preceded by the delimiter
  int32_t count = 0;
  uint64_t lowestSequence = 0;  // of its records; 0 when it holds none
  logging::Time newest;         // the latest record time
};

}  // namespace orvane
