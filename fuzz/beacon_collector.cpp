// The beacon collector's view of what clients send. The input holds pieces separated by the byte
// 0x1E, each either
//   - a request: its request line ("GET /mbeacon?type=m&app=x HTTP/1.1") and header lines. A
//     status or new-session request is printed as the collector prints it; any other GET is put
//     to the web view over the sessions added so far, and to the check that keeps pages of other
//     sites away from the collector; or
//   - a beacon body: inflated (when it is gzip), split into prefix and records, written as one
//     JSON line, and added to the session tree that it prints.
// Checked beyond crashes: nothing printed carries a control character but the tree's own line
// breaks; every JSON answer and line is valid UTF-8 and parses; a request judged to be the
// collector's own names it in its Host.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "server/same_origin.h"
#include "tree/session_tree.h"
#include "web/web_view.h"
#include "wire/beacon_chunk.h"
#include "wire/beacon_line.h"
#include "wire/decoding.h"
#include "wire/sdk_request.h"

namespace {

constexpr std::size_t kMaxInflated = 1 << 20;
constexpr int kPort = 8080;

// Nothing a client sends reaches the terminal raw: the only control character is a line break,
// and only where the collector puts one.
bool OnlyLineBreaks(std::string_view text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7f) return false;
  }
  return true;
}

bool IsRequest(std::string_view piece) {
  const std::string_view line = piece.substr(0, piece.find('\n'));
  return line.find(" /") != std::string_view::npos && line.find(" HTTP/") != std::string_view::npos;
}

void Request(std::string_view piece, const vantrel::collector::SessionTree& tree) {
  using namespace vantrel;
  const std::string_view line = fuzz::FirstLine(piece);
  const std::size_t space = line.find(' ');
  const std::string_view method = line.substr(0, space);
  std::string_view target = line.substr(space + 1);
  target = target.substr(0, target.rfind(" HTTP/"));
  const collector::Pairs query = collector::QueryOf(target);
  const std::string path = collector::PercentDecode(target.substr(0, target.find('?')));

  const collector::SdkRequest kind = collector::SdkRequestOf(method, query);
  if (kind == collector::SdkRequest::kStatus || kind == collector::SdkRequest::kNewSession) {
    const std::string note = collector::RequestNote("11:02:27", kind, query);
    FUZZ_CHECK(OnlyLineBreaks(note));
    FUZZ_CHECK(note.find('\n') == note.size() - 1);
  }

  std::optional<std::string> host, origin, referer;
  while (!piece.empty()) {
    const std::string_view header = fuzz::FirstLine(piece);
    const std::size_t colon = header.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view name = header.substr(0, colon);
    const std::string value(header.substr(colon + 2));
    if (name == "Host") host = value;
    if (name == "Origin") origin = value;
    if (name == "Referer") referer = value;
  }
  const auto refused = collector::CrossSiteReason(
      host ? &*host : nullptr, origin ? &*origin : nullptr, referer ? &*referer : nullptr, kPort);
  if (!refused) {
    FUZZ_CHECK(host.has_value());
    std::string named = *host;
    for (char& c : named)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(named == "127.0.0.1:8080" || named == "localhost:8080");
  }

  if (kind != collector::SdkRequest::kOther || method != "GET") return;
  const auto answer = collector::AnswerWebRequest(path, query, tree.store(),
                                                  nlohmann::ordered_json{{"beacons", 1}});
  if (!answer || answer->content_type != "application/json") return;
  FUZZ_CHECK(collector::IsValidUtf8(answer->body));
  FUZZ_CHECK(nlohmann::json::accept(answer->body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  // A small bound, so that forgetting sessions is reached too.
  collector::SessionTree tree(1 << 20);
  int64_t received = 1'765'000'000'000;
  for (const std::string_view piece : fuzz::Pieces(fuzz::AsText(data, size))) {
    if (IsRequest(piece)) {
      Request(piece, tree);
      continue;
    }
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
    line.raw = true;
    const std::string json = line.Dump();
    FUZZ_CHECK(json.find('\n') == std::string::npos);
    FUZZ_CHECK(collector::IsValidUtf8(json));

    const std::string shown = tree.Add(line.chunk, "10.0.0.5", received);
    FUZZ_CHECK(OnlyLineBreaks(shown));
    // A note on sessions forgotten, the session line, a note on records not kept, the items, one
    // "deeper levels" line past the limit, and the line saying it was cut.
    const auto lines = static_cast<std::size_t>(std::count(shown.begin(), shown.end(), '\n'));
    FUZZ_CHECK(lines <= collector::SessionTree::kMaxLines + 5);
    FUZZ_CHECK(tree.store().counts().bytes <= tree.store().counts().max_bytes);
  }
  return 0;
}
