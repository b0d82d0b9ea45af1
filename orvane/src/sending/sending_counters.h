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
  FlushIncomplete,
};

// The counters behind SendingSummary, one set per SDK object, shared by the cache, the beacons
// and the sender. Relaxed atomics: each counter is exact, a snapshot is not one instant.
class SendingCounters {
 public:
  void Recorded(uint64_t n = 1) { add(recorded_, n); }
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
      case DropReason::FlushIncomplete:
        add(flushIncomplete_, n);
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

  // The counts, with `cacheBytes` as the cache's current size.
  SendingSummary Snapshot(int64_t cacheBytes) const {
    SendingSummary s;
    s.RecordsRecorded = recorded_.load(std::memory_order_relaxed);
    s.RecordsDelivered = delivered_.load(std::memory_order_relaxed);
    s.DroppedServerVerdict = serverVerdict_.load(std::memory_order_relaxed);
    s.DroppedCaptureOff = captureOff_.load(std::memory_order_relaxed);
    s.DroppedEvictedByAge = evictedByAge_.load(std::memory_order_relaxed);
    s.DroppedEvictedBySize = evictedBySize_.load(std::memory_order_relaxed);
    s.DroppedUnbuildable = unbuildable_.load(std::memory_order_relaxed);
    s.DroppedFlushIncomplete = flushIncomplete_.load(std::memory_order_relaxed);
    s.Requests2xx = requests2xx_.load(std::memory_order_relaxed);
    s.Requests4xx = requests4xx_.load(std::memory_order_relaxed);
    s.Requests429 = requests429_.load(std::memory_order_relaxed);
    s.Requests5xx = requests5xx_.load(std::memory_order_relaxed);
    s.RequestsNoAnswer = requestsNoAnswer_.load(std::memory_order_relaxed);
    s.CacheBytes = cacheBytes;
    return s;
  }

 private:
  static void add(std::atomic<uint64_t>& counter, uint64_t n) {
    counter.fetch_add(n, std::memory_order_relaxed);
  }

  std::atomic<uint64_t> recorded_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> serverVerdict_{0};
  std::atomic<uint64_t> captureOff_{0};
  std::atomic<uint64_t> evictedByAge_{0};
  std::atomic<uint64_t> evictedBySize_{0};
  std::atomic<uint64_t> unbuildable_{0};
  std::atomic<uint64_t> flushIncomplete_{0};
  std::atomic<uint64_t> requests2xx_{0};
  std::atomic<uint64_t> requests4xx_{0};
  std::atomic<uint64_t> requests429_{0};
  std::atomic<uint64_t> requests5xx_{0};
  std::atomic<uint64_t> requestsNoAnswer_{0};
};

}  // namespace orvane
