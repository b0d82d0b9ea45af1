/*
 * Splits a chunk's text into its decoded prefix pairs and the positions of its records, in one
 * pass over the pieces between '&' signs.
 */
#include "wire/beacon_chunk.h"

namespace vantrel::collector {

BeaconChunk BeaconChunk::Parse(std::string text) {
  BeaconChunk chunk;
  chunk.text_ = std::move(text);
  const std::string_view all = chunk.text_;
  bool in_prefix = true;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::size_t end = std::min(all.find('&', at), all.size());
    const std::string_view piece = all.substr(at, end - at);
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    if (key == "et") {
      in_prefix = false;
      chunk.records_.emplace_back(at, 0);
    }
    if (!piece.empty()) {
      if (in_prefix) {
        chunk.prefix_.emplace_back(PercentDecode(key), eq == std::string_view::npos
                                                           ? std::string()
                                                           : PercentDecode(piece.substr(eq + 1)));
      } else {
        // The length is set anew at each non-empty piece, so a trailing '&' stays outside the
        // record: "vi=4&et=1&" gives offset 5 and length 4.
        chunk.records_.back().second = end - chunk.records_.back().first;
      }
    }
    at = end + 1;
  }
  return chunk;
}

}  // namespace vantrel::collector
