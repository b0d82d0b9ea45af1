#pragma once

#include <cstdint>

namespace orvane {

// What one SDK object has done with the records it was given, since it was built: enough for an
// operator to see in the log that nothing was lost, or why something was. Kept in memory only;
// nothing of it is sent to the backend. Read with Orvane::GetSendingSummary.
//
// Every record the SDK was asked to keep, or found in the spool an earlier run left, is counted
// once as recorded (or recovered) and, in the end, once as delivered, under one reason for
// dropping it, or as spooled for the next run; until then it waits, in memory or in the spool. So
// at any time RecordsRecorded + RecoveredFromSpool = RecordsDelivered + RecordsDropped() +
// Waiting + Spooled, and after Shutdown nothing waits.
struct SendingSummary {
  // Records the sessions made: those the cache took, and those refused because capture was off.
  uint64_t RecordsRecorded = 0;
  // Records in chunks the server answered with a code below 400.
  uint64_t RecordsDelivered = 0;
  // Records found at the start in the spool an earlier run left.
  uint64_t RecoveredFromSpool = 0;
  // Records waiting to be sent: in memory, in a post not yet answered, or in the spool.
  uint64_t Waiting = 0;
  // Records left in the spool at the stop, instead of being dropped: the next run sends them.
  uint64_t Spooled = 0;

  // Dropped because the server refused them with a 4xx answer other than 429 (its verdict).
  uint64_t DroppedServerVerdict = 0;
  // Dropped because capture was off: switched off by the server (cp=0, an error answer), or the
  // session not sampled (traffic control, multiplicity 0). A 429 pauses sending and drops
  // nothing.
  uint64_t DroppedCaptureOff = 0;
  // Evicted because they were older than the cache's record age limit.
  uint64_t DroppedEvictedByAge = 0;
  // Evicted because the cache was above its size limit.
  uint64_t DroppedEvictedBySize = 0;
  // In a request that can never be built (such as a header value the HTTP layer refuses).
  uint64_t DroppedUnbuildable = 0;
  // A chunk that kept getting 5xx answers while the server answered other requests, given up
  // after its tries (see the sender's retry budget) so that it cannot stall its session.
  uint64_t DroppedRetriesExhausted = 0;
  // Still cached at the stop, with no spool to keep them: the backend was not reached (not even
  // configured by it), or the flush gave up (no answer, 5xx or 429) or ran out of time.
  uint64_t DroppedFlushIncomplete = 0;
  // Spooled, and removed to keep the spool within its bounds: the oldest when it held too many
  // bytes or files, or those older than its age bound.
  uint64_t DroppedSpoolFull = 0;
  uint64_t DroppedSpoolTooOld = 0;
  // In a spool file that could not be read back (cut short, failing its check, of another
  // version), set aside in the spool's "corrupt" folder.
  uint64_t DroppedSpoolCorrupt = 0;

  // Requests (status, new-session and beacon) by outcome. Answers below 400 count as 2xx.
  uint64_t Requests2xx = 0;
  uint64_t Requests4xx = 0;  // 429 not included
  uint64_t Requests429 = 0;
  uint64_t Requests5xx = 0;
  uint64_t RequestsNoAnswer = 0;  // refused, timed out, cancelled, ...
  // Records delivered in a chunk that an earlier send had carried without getting any answer: a
  // post that failed, or one the HTTP library sent again on its own after the connection it
  // went out on died. That send may have reached the server all the same: the server may hold
  // these twice.
  uint64_t RetriesAfterNoAnswer = 0;

  // Bytes the records waiting in the cache count for now.
  int64_t CacheBytes = 0;

  uint64_t RecordsDropped() const {
    return DroppedServerVerdict + DroppedCaptureOff + DroppedEvictedByAge + DroppedEvictedBySize +
           DroppedUnbuildable + DroppedRetriesExhausted + DroppedFlushIncomplete +
           DroppedSpoolFull + DroppedSpoolTooOld + DroppedSpoolCorrupt;
  }
};

}  // namespace orvane
