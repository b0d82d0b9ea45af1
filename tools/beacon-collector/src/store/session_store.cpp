/*
 * Keeps beacon records grouped by session and forgets the least recently active sessions when
 * memory runs short. Add finds or makes the session, moves it to the recent end of by_activity_,
 * then weighs each record and either stores it or counts it as not kept. The three maps, each
 * session's totals and the store-wide totals must change together; Forget undoes what SessionFor
 * and Add built up.
 */
#include "store/session_store.h"

#include <cstdlib>

#include <fmt/format.h>

#include "store/heap_bytes.h"

namespace vantrel::collector {
namespace {

// A session's own share: the session, its texts, and its places in the three indices.
std::size_t SessionCost(const StoredSession& s) {
  // The key counts twice because id_of_key_ holds its own copy.
  return sizeof(StoredSession) + 3 * kNodeBytes + 2 * HeapBytes(s.key) + HeapBytes(s.device) +
         HeapBytes(s.session_number) + HeapBytes(s.client_ip) + HeapBytes(s.app_name) +
         HeapBytes(s.app_id);
}

}  // namespace

Pairs StoredRecord::pairs() const {
  return DecodePairs(fields);
}

std::string StoredRecord::Get(std::string_view key) const {
  return collector::TextValue(pairs(), key);
}

bool StoredRecord::Has(std::string_view key) const {
  return FindValue(pairs(), key) != nullptr;
}

std::size_t SessionStore::Cost(const StoredRecord& record) {
  return sizeof(StoredRecord) + HeapBytes(record.fields) +
         (record.event_type == 1 ? kNodeBytes : 0);
}

SessionStore::Added SessionStore::Add(const BeaconChunk& chunk, std::string_view client_ip_header,
                                      int64_t received_ms) {
  Added added;
  StoredSession* session = SessionFor(chunk, client_ip_header, added);
  if (session == nullptr) {
    added.not_kept = chunk.size();
    not_kept_ += chunk.size();
    return added;
  }
  session->last_beacon_ms = received_ms;
  // A new session still has activity 0, which no entry uses since numbering starts at 1, so this
  // erase then does nothing. The move comes before any record is weighed, so that MakeRoom meets
  // this session last.
  by_activity_.erase(session->activity);
  session->activity = ++activity_;
  by_activity_.emplace(session->activity, session->id);

  for (std::size_t i = 0; i < chunk.size(); ++i) {
    ++session->received;
    const Pairs pairs = chunk.Record(i);
    StoredRecord record;
    record.fields = std::string(chunk.RecordText(i));
    record.event_type = static_cast<int>(IntegerValue(pairs, "et"));
    record.parent = IntegerValue(pairs, "pa");
    record.sequence = IntegerValue(pairs, "s0");
    record.offset = IntegerValue(pairs, "t0");
    record.duration = IntegerValue(pairs, "t1");
    if (record.event_type == 1) record.action_id = IntegerValue(pairs, "ca");
    FactChange fact = SessionFacts::Read(record.event_type, pairs);
    const std::size_t cost = Cost(record);
    // The record limit is tested first so that a full session pushes no other one out. A refused
    // record does not end the loop: a smaller one after it may still fit.
    if (session->records.size() >= kMaxSessionRecords ||
        !MakeRoom(cost + session->facts.Growth(fact), session->id, added.evicted_sessions)) {
      ++added.not_kept;
      ++not_kept_;
      continue;
    }
    // size() is the index that push_back below gives the record, so this must come first. When an
    // action id comes twice, the later record takes over the entry.
    if (record.event_type == 1) session->actions[record.action_id] = session->records.size();
    if (record.event_type == 19 && !session->end_offset) session->end_offset = record.offset;
    added.records.push_back(session->records.size());
    session->records.push_back(std::move(record));
    // The facts may also shrink (a text replaced by a shorter one, phases that found their logon).
    const std::size_t facts_bytes = session->facts.Apply(std::move(fact));
    // The facts are part of the bytes, so their old share comes off before the new one goes on:
    // 1000 bytes, facts going from 200 to 150 and a record of 300 make 1250.
    session->bytes = session->bytes - session->facts_bytes + facts_bytes + cost;
    bytes_ = bytes_ - session->facts_bytes + facts_bytes + cost;
    session->facts_bytes = facts_bytes;
    ++records_;
  }
  return added;
}

StoredSession* SessionStore::SessionFor(const BeaconChunk& chunk, std::string_view client_ip_header,
                                        Added& added) {
  const Pairs& prefix = chunk.prefix();
  std::string key = fmt::format("{}|{}|{}|{}", TextValue(prefix, "ap"), TextValue(prefix, "vi"),
                                TextValue(prefix, "sn"), TextValue(prefix, "tv"));
  if (const auto found = id_of_key_.find(key); found != id_of_key_.end()) {
    added.known = true;
    added.session = &sessions_.at(found->second);
    return added.session;
  }
  StoredSession session;
  session.key = std::move(key);
  session.device = TextValue(prefix, "vi");
  session.session_number = TextValue(prefix, "sn");
  session.client_ip = TextValue(prefix, "ip");
  if (session.client_ip.empty()) session.client_ip = std::string(client_ip_header);
  session.app_name = TextValue(prefix, "an");
  session.app_id = TextValue(prefix, "ap");
  session.start_ms = IntegerValue(prefix, "tv");
  session.bytes = SessionCost(session);
  // Room is made before the session enters a map. No session has id 0, so none is spared, and a
  // refused session uses up no id.
  if (!MakeRoom(session.bytes, 0, added.evicted_sessions)) return nullptr;
  session.id = ++next_id_;
  bytes_ += session.bytes;
  id_of_key_.emplace(session.key, session.id);
  // std::map does not move its nodes, so this pointer stays good while MakeRoom erases other
  // sessions.
  added.session = &sessions_.emplace(session.id, std::move(session)).first->second;
  return added.session;
}

bool SessionStore::MakeRoom(std::size_t bytes, uint64_t keep, std::size_t& evicted) {
  while (bytes_ + bytes > max_bytes_) {
    auto oldest = by_activity_.begin();
    // Add has just made `keep` the most recent, so it comes first only when it is alone; stepping
    // past it then reaches the end.
    if (oldest != by_activity_.end() && oldest->second == keep) ++oldest;
    if (oldest == by_activity_.end()) return false;
    Forget(sessions_.find(oldest->second));
    ++evicted;
  }
  return true;
}

void SessionStore::Forget(std::map<uint64_t, StoredSession>::iterator session) {
  StoredSession& s = session->second;
  bytes_ -= s.bytes;
  records_ -= s.records.size();
  ++evicted_sessions_;
  evicted_records_ += s.records.size();
  by_activity_.erase(s.activity);
  id_of_key_.erase(s.key);
  // Erased last, because s refers into this node and the lines above still read its activity and
  // key.
  sessions_.erase(session);
}

const StoredSession* SessionStore::Find(uint64_t id) const {
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : &found->second;
}

std::size_t SessionStore::Newest(std::size_t offset, std::size_t limit,
                                 const std::function<bool(const StoredSession&)>& filter,
                                 const std::function<void(const StoredSession&)>& visit) const {
  std::size_t matching = 0;
  for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
    if (filter && !filter(it->second)) continue;
    // With offset 2 and limit 3, matches 2, 3 and 4 are visited, counting from 0. Subtracting
    // avoids an overflow of offset + limit, and counting goes on for the total.
    if (matching >= offset && matching - offset < limit) visit(it->second);
    ++matching;
  }
  return matching;
}

SessionStore::Counts SessionStore::counts() const {
  return {sessions_.size(),  records_,         bytes_,   max_bytes_,
          evicted_sessions_, evicted_records_, not_kept_};
}

}  // namespace vantrel::collector
