#pragma once

#include <compare>
#include <cstdint>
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

}  // namespace orvane
