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

// A Citrix session's SDK session and the SDK calls the handlers made on it, oldest first.
struct Session {
  std::shared_ptr<orvane::Session> OrvaneSession;  // empty when there is no entry
  std::vector<std::string> History;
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
