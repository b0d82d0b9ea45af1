#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "configuration/beacon_cache_configuration.h"
#include "orvane/delivery_limits.h"
#include "protocol/status_response.h"
#include "sending/retry_policy.h"

namespace orvane::core {

// Where and how much the spool keeps of what the backend has not taken.
struct SpoolOptions {
  // The folder; none (the default): no spool, what the backend does not take waits in memory.
  std::filesystem::path directory;
  // Bounds of what it holds; when one is reached the oldest files go first. A byte bound of 0
  // turns the spool off.
  int64_t maxBytes = DEFAULT_SPOOL_MAX_BYTES;
  std::chrono::nanoseconds maxAge = DEFAULT_SPOOL_MAX_AGE;
  int64_t maxFiles = DEFAULT_SPOOL_MAX_FILES;
  // Files set aside as unreadable are kept for a look, at most this many (oldest removed first).
  int64_t maxCorruptFiles = 16;
  // While the backend does not take what is sent, what waits in memory is written at least this
  // often: a crash then loses no more than this much of it.
  std::chrono::nanoseconds writeInterval = std::chrono::seconds(10);

  bool enabled() const { return !directory.empty() && maxBytes > 0; }
};

// Every bound of the delivery of records, with its default.
struct DeliveryOptions {
  // The pauses after answers that ask to try again (no answer, 5xx): 1 s doubling up to 2 min,
  // each drawn with jitter.
  RetryPolicy retry = SENDING_RETRY_POLICY;
  // A chunk that keeps getting 5xx answers while the server answers other requests is given up
  // after this many of them, and not before `chunkRetrySpan` has passed since its first: a
  // payload the backend cannot take must not stall its session until its records age out. Tries
  // during which the server answered nothing else (an outage) do not count.
  int chunkRetryBudget = 10;
  std::chrono::nanoseconds chunkRetrySpan = std::chrono::minutes(10);
  // The wait a server may ask for in "retry-after", and the wait when it names none (429). A
  // backend may ask for up to the cache's record age: records keep being recorded during the
  // wait, and the spool keeps them as long.
  RetryAfterBounds retryAfter{std::chrono::minutes(10), std::chrono::seconds(1),
                              DEFAULT_MAX_RECORD_AGE};
  // The least time between two capture-on rounds.
  std::chrono::nanoseconds roundPause = std::chrono::seconds(1);
  // The longest wait of a sender with nothing to do: no session to configure or finished, no open
  // session holding records, nothing spooled. A session listed or finished, or a record cached,
  // ends it sooner.
  std::chrono::nanoseconds idleWait = std::chrono::minutes(2);
  // The flush stops posting this long before its deadline, to write what is left to the spool.
  std::chrono::nanoseconds spoolReserve = std::chrono::seconds(2);
  // What waits in the spool when the backend takes data again goes out over about this many send
  // intervals, one chunk at a time after a random part of the first gap: with as many sessions
  // spooled as open, a host adds about a sixth to its rate, and a fleet of hosts that come back
  // together does not hit the backend at once.
  int spoolDrainIntervals = 6;
  // When the backend takes data again after it refused it (an outage, a 429's pause, also one met
  // by the first status requests of a start), each session's first request (its new-session
  // request, or the post of what it holds) goes at a random point within this many send intervals,
  // instead of all in the next round; the open sessions' rounds then go on from a random point of
  // the interval after that. Hosts that come back together, each with its sessions' backlog, then
  // do not hit the backend at once. 0: every session goes in the next round.
  int resumeSpreadIntervals = 1;
  SpoolOptions spool;
};

}  // namespace orvane::core
