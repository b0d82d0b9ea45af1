#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvane {

// The key of one session's records in the beacon cache.
struct BeaconKey {
  int32_t BeaconId = 0;     // the session number
  int32_t BeaconSeqNo = 0;  // the session sequence number the session proxy counts

  // "BeaconKey(sn=%d, seq=%d)", the form of every log field named "key".
  std::string String() const {
    return "BeaconKey(sn=" + std::to_string(BeaconId) + ", seq=" + std::to_string(BeaconSeqNo) +
           ")";
  }

  auto operator<=>(const BeaconKey&) const = default;
};

struct BeaconKeyHash {
  size_t operator()(const BeaconKey& key) const noexcept {
    const uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(key.BeaconId)) << 32) |
                          static_cast<uint32_t>(key.BeaconSeqNo);
    return std::hash<uint64_t>{}(bits);
  }
};

}  // namespace orvane
