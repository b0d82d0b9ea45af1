#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caching/beacon_key.h"
#include "logging/time.h"

namespace orvane::core {

// One post's worth of a session's records: the unit of delivery. The beacon builds it; the
// delivery posts it, keeps it for another try, writes it to the spool, or gives it up, and
// notes here what each try brought.
struct Chunk {
  // What it carries.
  BeaconKey key;        // its session's key (zero for a chunk from an earlier run's spool)
  std::string records;  // the records, each preceded by the delimiter '&'
  int32_t recordCount = 0;
  uint64_t lowestSequence = 0;  // the cache's lowest number among its records; 0 when spooled
  logging::Time newest;         // the latest record time

  // The prefix it goes out behind, as built: the part before the transmission time "tx" and the
  // part after it. The transmission time is written afresh at each try.
  std::string prefixHead;
  std::string prefixTail;
  // The request as built, once the chunk is written to the spool: the path and query (with its
  // server id and configuration time), and the client address header (empty: none).
  std::string pathAndQuery;
  std::string clientIP;

  // How its delivery went so far.
  int tries = 0;
  std::vector<int> answers;  // the codes of the first tries, at most kAnswersKept
  logging::Time firstTried;
  // A try got no answer, or went out more than once by itself: the server may hold it already.
  bool mayBeOnServer = false;
  // The retry budget: 5xx answers counted against it, the first of them, and the answers below
  // 500 the server had given to any request at the last one.
  int serverErrors = 0;
  logging::Time firstServerError;
  uint64_t answersSeen = 0;

  static constexpr size_t kAnswersKept = 16;

  bool empty() const { return recordCount == 0; }
  // The body of a try at `transmission`: the prefix with that time, then the records.
  std::string Body(logging::Time transmission) const;
  // Notes one try and its answer code (-1: none).
  void Tried(int code, logging::Time at);
};

}  // namespace orvane::core
