#pragma once

#include <cstdint>
#include <limits>

namespace vantrel::collector {

// Wide enough for a difference of two of the wire's numbers times a count, for placing them on
// a scale without overflow.
__extension__ typedef __int128 WideInt;

// Times and durations in beacons are the client's word: sums and differences of them stop at the
// ends of the range instead of overflowing.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

inline int64_t SaturatingSubtract(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return difference;
}

}  // namespace vantrel::collector
