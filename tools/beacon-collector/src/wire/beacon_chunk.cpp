#include "wire/beacon_chunk.h"

namespace vantrel::collector {

BeaconChunk BeaconChunk::Parse(std::string_view text) {
  BeaconChunk chunk;
  Pairs* target = &chunk.prefix;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "et") target = &chunk.records.emplace_back();
    target->emplace_back(PercentDecode(key), PercentDecode(value));
  }
  return chunk;
}

}  // namespace vantrel::collector
