#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wire/decoding.h"

namespace vantrel::collector {

// One posted chunk: the prefix that describes application, device and session, then the records.
// On the wire both are '&'-joined key=value pairs, and every record begins with its event type
// "et", so the first "et" ends the prefix and each further "et" starts a new record.
//
// The chunk keeps its text and where each record lies in it; a record is decoded only when it is
// read, so that a beacon of many records takes little more memory than its text (decoded all at
// once, the pairs of a record take several times its bytes).
class BeaconChunk {
 public:
  // Splits the inflated chunk text, which the chunk keeps.
  static BeaconChunk Parse(std::string text);

  // The prefix, its values percent-decoded.
  const Pairs& prefix() const { return prefix_; }
  std::size_t size() const { return records_.size(); }
  // Record `index` as it stood on the wire ("et=1&it=1&na=..."): DecodePairs reads it.
  std::string_view RecordText(std::size_t index) const {
    return std::string_view(text_).substr(records_[index].first, records_[index].second);
  }
  // Record `index`, its values percent-decoded.
  Pairs Record(std::size_t index) const { return DecodePairs(RecordText(index)); }
  // The whole inflated text.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  Pairs prefix_;
  std::vector<std::pair<std::size_t, std::size_t>> records_;  // offset and length in text_
};

}  // namespace vantrel::collector
