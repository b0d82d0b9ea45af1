#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/session_facts.h"
#include "wire/beacon_chunk.h"

namespace vantrel::collector {

// One record as kept: its pairs in the beacon's own form, and the numbers that place it.
struct StoredRecord {
  std::string fields;     // EncodePairs of the record's pairs
  int event_type = 0;     // "et"
  int64_t action_id = 0;  // "ca" of actions
  int64_t parent = 0;     // "pa"
  int64_t sequence = 0;   // "s0"
  int64_t offset = 0;     // "t0": milliseconds from the session start
  int64_t duration = 0;   // "t1"

  Pairs pairs() const;
  std::string Get(std::string_view key) const;
  bool Has(std::string_view key) const;
};

struct StoredSession {
  uint64_t id = 0;  // numbered as sessions first arrive, from 1; never reused
  std::string key;  // application, device, session number and start, as they identify it
  std::string device;
  std::string session_number;
  std::string client_ip;  // the prefix's "ip", else the X-Client-IP header
  std::string app_name;
  std::string app_id;
  int64_t start_ms = 0;
  int64_t last_beacon_ms = 0;
  std::optional<int64_t> end_offset;  // of its session end record, once one is kept
  std::deque<StoredRecord> records;
  std::map<int64_t, std::size_t> actions;  // action id -> index in records
  std::size_t received = 0;                // records that arrived, kept or not
  std::size_t bytes = 0;                   // what it holds in memory, as counted below
  uint64_t activity = 0;                   // when a beacon last came for it, in Add calls
  SessionFacts facts;                      // what its records tell of the Citrix session
  std::size_t facts_bytes = 0;             // the memory the facts take, part of `bytes`
};

// The sessions seen and their records, in at most `max_bytes` of memory as counted by Cost():
// when a record does not fit, the sessions that have gone longest without a beacon are forgotten
// first; a record that does not fit even then, or that would take a session past
// kMaxSessionRecords, is not kept. Everything forgotten or not kept is counted.
class SessionStore {
 public:
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;
  // Bounds the work of rendering one session, whatever memory allows.
  static constexpr std::size_t kMaxSessionRecords = 100000;

  struct Counts {
    std::size_t sessions = 0;  // kept now
    std::size_t records = 0;   // kept now
    std::size_t bytes = 0;     // kept now
    std::size_t max_bytes = 0;
    std::size_t evicted_sessions = 0;  // forgotten to make room
    std::size_t evicted_records = 0;   // the records they held
    std::size_t not_kept = 0;          // records that arrived and were not kept
  };
  struct Added {
    StoredSession* session = nullptr;
    bool known = false;                // the session was kept already
    std::vector<std::size_t> records;  // indices of the records kept from this beacon
    std::size_t not_kept = 0;
    std::size_t evicted_sessions = 0;  // forgotten to make room for this beacon
  };

  explicit SessionStore(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  Added Add(const BeaconChunk& chunk, std::string_view client_ip_header, int64_t received_ms);

  const StoredSession* Find(uint64_t id) const;
  // Newest first (by arrival), skipping `offset` sessions that pass `filter` and visiting up to
  // `limit` of them; returns how many pass the filter in all.
  std::size_t Newest(std::size_t offset, std::size_t limit,
                     const std::function<bool(const StoredSession&)>& filter,
                     const std::function<void(const StoredSession&)>& visit) const;

  Counts counts() const;
  // Changes with every beacon added, so that a reader can tell whether to look again.
  uint64_t version() const { return activity_; }

  // The memory a record takes as kept: the record itself, its text and, for an action, its
  // place in the session's index of actions (what it adds to the session's facts comes on top).
  static std::size_t Cost(const StoredRecord& record);

 private:
  // The session the chunk belongs to, made (and counted) when it is new; none when even a new
  // session's own share does not fit.
  StoredSession* SessionFor(const BeaconChunk& chunk, std::string_view client_ip_header,
                            Added& added);
  // Forgets the sessions that have gone longest without a beacon, but not the one numbered
  // `keep`, until `bytes` more fit; false when they do not fit even then.
  bool MakeRoom(std::size_t bytes, uint64_t keep, std::size_t& evicted);
  void Forget(std::map<uint64_t, StoredSession>::iterator session);

  const std::size_t max_bytes_;
  std::map<uint64_t, StoredSession> sessions_;  // by id
  std::unordered_map<std::string, uint64_t> id_of_key_;
  std::map<uint64_t, uint64_t> by_activity_;  // activity -> id, least recent first
  uint64_t next_id_ = 0;
  uint64_t activity_ = 0;
  std::size_t bytes_ = 0;
  std::size_t records_ = 0;
  std::size_t evicted_sessions_ = 0;
  std::size_t evicted_records_ = 0;
  std::size_t not_kept_ = 0;
};

}  // namespace vantrel::collector
