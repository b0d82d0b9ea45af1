#include "utils/hash.h"

namespace vantrel::utils {

int64_t Hash(std::string_view text) {
  constexpr uint64_t kOffsetBasis = 14695981039346656037ULL;
  constexpr uint64_t kPrime = 1099511628211ULL;
  uint64_t hash = kOffsetBasis;
  for (char c : text) {
    hash *= kPrime;
    hash ^= static_cast<unsigned char>(c);
  }
  // Conversion to a signed type is modular since C++20: the bits stay as they are.
  return static_cast<int64_t>(hash);
}

}  // namespace vantrel::utils
