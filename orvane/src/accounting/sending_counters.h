#pragma once

#include <atomic>
#include <cstdint>

#include "orvane/sending_summary.h"

namespace orvane {

// Why records left the cache without being delivered.
enum class DropReason {
  ServerVerdict,
  CaptureOff,
  EvictedByAge,
  EvictedBySize,
  Unbuildable,
  RetriesExhausted,
  FlushIncomplete,
  SpoolFull,
  SpoolTooOld,
  SpoolCorrupt,
};

// The counters behind SendingSummary, one set per SDK object, shared by the cache, the beacons
// and the sender. Each counter is exact; a snapshot is not one instant, but it never shows a
// record as gone that it does not show as recorded: a record is counted as recorded before it
// enters the cache, and a snapshot reads the counts of records gone before the recorded count
// (sequentially consistent atomics keep that order). What it shows as waiting is thus never
// negative, and recorded + recovered = delivered + dropped + waiting + spooled holds in every
// snapshot (records taken from the spool are counted as recovered before they can go).
class SendingCounters {
 public:
  void Recorded(uint64_t n = 1) { add(recorded_, n); }
  // Records an earlier run left in the spool, found at the start.
  void Recovered(uint64_t n) { add(recovered_, n); }
  // Records left in the spool at the stop, for the next run.
  void Spooled(uint64_t n) { add(spooled_, n); }
  void Delivered(uint64_t n) { add(delivered_, n); }
  void Dropped(DropReason reason, uint64_t n) {
    if (n == 0) return;
    switch (reason) {
      case DropReason::ServerVerdict:
        add(serverVerdict_, n);
        break;
      case DropReason::CaptureOff:
        add(captureOff_, n);
        break;
      case DropReason::EvictedByAge:
        add(evictedByAge_, n);
        break;
      case DropReason::EvictedBySize:
        add(evictedBySize_, n);
        break;
      case DropReason::Unbuildable:
        add(unbuildable_, n);
        break;
      case DropReason::RetriesExhausted:
        add(retriesExhausted_, n);
        break;
      case DropReason::FlushIncomplete:
        add(flushIncomplete_, n);
        break;
      case DropReason::SpoolFull:
        add(spoolFull_, n);
        break;
      case DropReason::SpoolTooOld:
        add(spoolTooOld_, n);
        break;
      case DropReason::SpoolCorrupt:
        add(spoolCorrupt_, n);
        break;
    }
  }
  // A record the capture gate refused: recorded and dropped at once.
  void Refused() {
    Recorded();
    Dropped(DropReason::CaptureOff, 1);
  }

  // One answered request with its HTTP code, or one that got no answer.
  void Answered(int code) {
    if (code == 429) {
      add(requests429_, 1);
    } else if (code >= 500 && code <= 599) {
      add(requests5xx_, 1);
    } else if (code >= 400) {
      add(requests4xx_, 1);
    } else {
      add(requests2xx_, 1);
    }
  }
  void NoAnswer() { add(requestsNoAnswer_, 1); }
  // Records delivered in a chunk that an earlier send carried without getting an answer.
  void DeliveredAfterNoAnswer(uint64_t n) { add(retriesAfterNoAnswer_, n); }

  // The counts, with `cacheBytes` as the cache's current size.
  SendingSummary Snapshot(int64_t cacheBytes) const {
    SendingSummary s;
    // What left the cache first, then what entered it (see the class comment).
    s.RecordsDelivered = delivered_.load();
    s.DroppedServerVerdict = serverVerdict_.load();
    s.DroppedCaptureOff = captureOff_.load();
    s.DroppedEvictedByAge = evictedByAge_.load();
    s.DroppedEvictedBySize = evictedBySize_.load();
    s.DroppedUnbuildable = unbuildable_.load();
    s.DroppedRetriesExhausted = retriesExhausted_.load();
    s.DroppedFlushIncomplete = flushIncomplete_.load();
    s.DroppedSpoolFull = spoolFull_.load();
    s.DroppedSpoolTooOld = spoolTooOld_.load();
    s.DroppedSpoolCorrupt = spoolCorrupt_.load();
    s.Spooled = spooled_.load();
    s.RecoveredFromSpool = recovered_.load();
    s.RecordsRecorded = recorded_.load();
    s.Waiting = s.RecordsRecorded + s.RecoveredFromSpool - s.RecordsDelivered - s.RecordsDropped() -
                s.Spooled;
    s.Requests2xx = requests2xx_.load();
    s.Requests4xx = requests4xx_.load();
    s.Requests429 = requests429_.load();
    s.Requests5xx = requests5xx_.load();
    s.RequestsNoAnswer = requestsNoAnswer_.load();
    s.RetriesAfterNoAnswer = retriesAfterNoAnswer_.load();
    s.CacheBytes = cacheBytes;
    return s;
  }

 private:
  static void add(std::atomic<uint64_t>& counter, uint64_t n) { counter.fetch_add(n); }

  std::atomic<uint64_t> recorded_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> serverVerdict_{0};
  std::atomic<uint64_t> captureOff_{0};
  std::atomic<uint64_t> evictedByAge_{0};
  std::atomic<uint64_t> evictedBySize_{0};
  std::atomic<uint64_t> unbuildable_{0};
  std::atomic<uint64_t> retriesExhausted_{0};
  std::atomic<uint64_t> flushIncomplete_{0};
  std::atomic<uint64_t> spoolFull_{0};
  std::atomic<uint64_t> spoolTooOld_{0};
  std::atomic<uint64_t> spoolCorrupt_{0};
  std::atomic<uint64_t> spooled_{0};
  std::atomic<uint64_t> recovered_{0};
  std::atomic<uint64_t> requests2xx_{0};
  std::atomic<uint64_t> requests4xx_{0};
  std::atomic<uint64_t> requests429_{0};
  std::atomic<uint64_t> requests5xx_{0};
  std::atomic<uint64_t> requestsNoAnswer_{0};
  std::atomic<uint64_t> retriesAfterNoAnswer_{0};
};

}  // namespace orvane
