#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "beacon_chunk.h"

namespace vantrel::collector {

// Keeps the records of the sessions seen and renders them for a person: the session (device
// id, session number, client IP, application), then its actions with their children, values and
// web requests, in the order of their sequence numbers. Children are left, and so sent, before
// their parent; the tree is therefore rebuilt from everything received so far.
//
// Whatever a beacon says, the tree stays bounded: every item is shown once however the actions
// name each other as parents (cycles included), nesting is shown to kMaxDepth levels, one beacon
// prints at most kMaxLines lines, and the kMaxSessions most recently seen sessions are kept with
// at most kMaxItems records each. Control characters in beacon text are escaped.
class SessionTree {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxLines = 1000;
  static constexpr std::size_t kMaxSessions = 1000;
  static constexpr std::size_t kMaxItems = 100000;

  // Adds one beacon's records and returns the text to print: the session line and each top-level
  // item that this beacon added something to, with its subtree.
  std::string Add(const BeaconChunk& chunk, std::string_view client_ip_header);

  std::size_t SessionCount() const { return sessions_.size(); }

 private:
  struct Item {
    Pairs pairs;
    int event_type = 0;
    int64_t action_id = 0;  // "ca" of actions
    int64_t parent = 0;     // "pa"
    int64_t sequence = 0;   // "s0"
  };
  struct Session {
    std::vector<Item> items;
    std::map<int64_t, std::size_t> actions;  // action id -> index in items
    int64_t start_ms = 0;
    uint64_t last_added = 0;  // when a beacon last came for it, in Add calls
  };
  // What one rendering shares: the children of each action id, which items are shown already,
  // and the lines written so far.
  struct Rendering {
    std::map<int64_t, std::vector<std::size_t>> children;
    std::vector<bool> shown;
    std::size_t lines = 0;
    bool cut = false;
  };

  // The top-level item above each of `indices`: the first one without a known parent, or where
  // the chain of parents comes back to an item it passed.
  std::vector<std::size_t> RootsOf(const Session& session,
                                   const std::vector<std::size_t>& indices) const;
  void Render(const Session& session, Rendering& rendering, std::size_t index,
              const std::string& indent, bool last, int depth, std::string& out) const;
  std::string Describe(const Session& session, const Item& item) const;
  void ForgetOldestSession();

  std::map<std::string, Session> sessions_;
  uint64_t adds_ = 0;
};

}  // namespace vantrel::collector
