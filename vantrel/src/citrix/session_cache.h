#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/session.h"

namespace vantrel::citrix {

// The SDK calls the handlers made on a session, oldest first. Only the newest kMaxEntries are
// kept and the older ones counted, so that an entry does not grow with the age of its session.
class History {
 public:
  static constexpr size_t kMaxEntries = 32;

  void push_back(std::string entry);
  const std::vector<std::string>& Entries() const { return entries_; }
  // Entries dropped to keep within the bound.
  uint64_t Dropped() const { return dropped_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::string& back() const { return entries_.back(); }

  // One line for the log: "[a b c]", or "[(12 earlier entries dropped) a b c]".
  std::string Dump() const;

 private:
  std::vector<std::string> entries_;
  uint64_t dropped_ = 0;
};

// A Citrix session's SDK session and the SDK calls the handlers made on it.
struct Session {
  std::shared_ptr<orvane::Session> OrvaneSession;  // empty when there is no entry
  citrix::History History;
};

// Citrix session id -> SDK session: where the handler tasks of one Citrix session meet. Each
// operation is atomic on its own; a handler that looks up, records and stores back holds the
// session's lock (`LockSession`) across all three, so that two tasks of one session cannot create
// two SDK sessions, and a store cannot revive an entry that a disconnect has just removed.
class SessionCache {
 public:
  // Stores the entry under the id, replacing any entry stored there.
  void AddSession(int32_t id, Session entry);
  // A copy of the stored entry, or an empty one.
  Session GetSession(int32_t id);
  // Removes the entry; nothing happens if there is none.
  void DeleteSession(int32_t id);
  // Number of entries.
  int Size();

  // Serialises all handling of one Citrix session id. Ids share a fixed set of locks, so the
  // memory they take stays bounded however many sessions come and go; two ids on one lock only
  // wait for each other.
  std::unique_lock<std::mutex> LockSession(int32_t id);

 private:
  std::mutex mutex_;
  std::map<int32_t, Session> sessions_;
  std::array<std::mutex, 64> session_locks_;
};

}  // namespace vantrel::citrix
