// The beacon collector's view of what clients post: each beacon body inflated (when it is gzip),
// split into prefix and records, written as one JSON line, and added to the session tree that
// it prints. The input holds one beacon per piece, pieces separated by the byte 0x1E.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "beacon_chunk.h"
#include "beacon_line.h"
#include "decoding.h"
#include "fuzz_support.h"
#include "session_tree.h"

namespace {

constexpr std::size_t kMaxInflated = 1 << 20;

// Nothing a beacon says reaches the terminal raw: the tree's only control character is its own
// line break.
bool OnlyLineBreaks(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  collector::SessionTree tree;
  int64_t received = 1'765'000'000'000;
  for (const std::string_view piece : fuzz::Pieces(fuzz::AsText(data, size))) {
    std::string text(piece);
    if (piece.substr(0, 2) == "\x1f\x8b") {
      auto inflated = collector::Gunzip(piece, kMaxInflated);
      if (!inflated.ok()) continue;
      FUZZ_CHECK(inflated->size() <= kMaxInflated);
      text = std::move(inflated).value();
    }

    collector::BeaconLine line;
    line.received_unix_ms = received;
    received += 1000;
    line.path = "/mbeacon";
    line.query = collector::ParseQuery("type=m&srvid=1&app=fuzz&va=8.217&pt=1&tt=okhttp");
    line.headers = {{"X-Client-IP", "10.0.0.5"}};
    line.chunk = collector::BeaconChunk::Parse(text);
    line.raw_chunk = &text;
    const std::string json = line.Dump();
    FUZZ_CHECK(json.find('\n') == std::string::npos);
    FUZZ_CHECK(collector::IsValidUtf8(json));

    const std::string shown = tree.Add(line.chunk, "10.0.0.5");
    FUZZ_CHECK(OnlyLineBreaks(shown));
    // The session line, a note on records not kept, the items, one "deeper levels" line past the
    // limit, and the line saying it was cut.
    const auto lines = static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n'));
    FUZZ_CHECK(lines <= collector::SessionTree::kMaxLines + 4);
  }
  return 0;
}
