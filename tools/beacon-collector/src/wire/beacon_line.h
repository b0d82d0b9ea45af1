#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wire/beacon_chunk.h"
#include "wire/decoding.h"

namespace vantrel::collector {

// One received beacon as one line of the --out file:
//   {"time": "2026-12-15T11:02:27.123Z", "path": "/mbeacon",
//    "query": {"type": "m", "srvid": "1", ...},
//    "headers": {"X-Client-IP": "10.0.0.5", ...},
//    "prefix": {"vv": "3", "va": "8.217.20300", ...},
//    "records": [{"et": "18", "it": "1", ...}, ...]}
// Every value is a string, as it stood on the wire after percent-decoding; keys keep the wire
// order. "chunk" (the inflated text) is added only when asked for.
struct BeaconLine {
  int64_t received_unix_ms = 0;
  std::string path;
  Pairs query;
  Pairs headers;  // names as the client wrote them
  BeaconChunk chunk;
  bool raw = false;  // add "chunk"

  // One line without a line break; invalid UTF-8 is replaced rather than dropping the beacon.
  // Written a record at a time, so that a large beacon is never held as JSON whole.
  void Write(std::ostream& out) const;
  std::string Dump() const;
};

// "2026-12-15T11:02:27.123Z".
std::string FormatUtcMillis(int64_t unix_ms);

// Header names as the SDK means them: "x-client-ip" and "X-Client-Ip" become "X-Client-IP",
// others take an upper-case letter at the start of each dash-separated word ("Content-Type").
std::string CanonicalHeaderName(std::string_view name);

}  // namespace vantrel::collector
