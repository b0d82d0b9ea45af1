#pragma once

#include <string_view>
#include <vector>

#include "wire/decoding.h"

namespace vantrel::collector {

// One posted chunk, decoded: the prefix that describes application, device and session, then the
// records. On the wire both are '&'-joined key=value pairs, and every record begins with its
// event type "et", so the first "et" ends the prefix and each further "et" starts a new record.
struct BeaconChunk {
  Pairs prefix;
  std::vector<Pairs> records;

  // Splits the inflated chunk text; values come out percent-decoded.
  static BeaconChunk Parse(std::string_view text);
};

}  // namespace vantrel::collector
