#pragma once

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
  // The identity (hash) of the connect instance whose login the session holds last; empty when
  // no connect has logged in on it. The deletion of another connect instance does not end it.
  std::string Connect;
  // The user the session belongs to, as the connects that logged in on it name him; empty until
  // one did. (Only connects are compared with connects: the registry may write names otherwise.)
  std::string User;
};

// Citrix session id -> SDK session. Each operation is atomic on its own; a look-up, a recording
// and a store back are not, so one Citrix session's events are recorded one after another (the
// handler records a round's events of one session on one thread).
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

 private:
  std::mutex mutex_;
  std::map<int32_t, Session> sessions_;
};

}  // namespace vantrel::citrix
