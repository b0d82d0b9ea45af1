#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "store/session_store.h"
#include "wire/beacon_chunk.h"

namespace vantrel::collector {

// Renders the sessions seen for a person, as their beacons arrive: the session (device id,
// session number, client IP, application), then its actions with their children, values and
// web requests, in the order of their sequence numbers. Children are left, and so sent, before
// their parent; the tree is therefore rebuilt from everything received so far, which the store
// keeps within its bound of memory.
//
// Whatever a beacon says, the output stays bounded: every item is shown once however the
// actions name each other as parents (cycles included), nesting is shown to kMaxDepth levels,
// and one beacon prints at most kMaxLines lines. Control characters in beacon text are escaped.
class SessionTree {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxLines = 1000;

  explicit SessionTree(std::size_t max_bytes = SessionStore::kDefaultMaxBytes)
      : store_(max_bytes) {}

  // Adds one beacon's records and returns the text to print: the session line and each top-level
  // item that this beacon added something to, with its subtree.
  std::string Add(const BeaconChunk& chunk, std::string_view client_ip_header,
                  int64_t received_ms = 0) {
    return Render(store_.Add(chunk, client_ip_header, received_ms));
  }
  // Adds one beacon's records without rendering anything, for a collector that prints no tree.
  void Keep(const BeaconChunk& chunk, std::string_view client_ip_header, int64_t received_ms) {
    store_.Add(chunk, client_ip_header, received_ms);
  }

  std::size_t SessionCount() const { return store_.counts().sessions; }
  const SessionStore& store() const { return store_; }

 private:
  // What one rendering shares: the children of each action id, which items are shown already,
  // and the lines written so far.
  struct Rendering {
    std::map<int64_t, std::vector<std::size_t>> children;
    std::vector<char> shown;  // one flag per record (not vector<bool>: GCC -O2 warns on it)
    std::size_t lines = 0;
    bool cut = false;
  };

  std::string Render(const SessionStore::Added& added) const;
  void Render(const StoredSession& session, Rendering& rendering, std::size_t index,
              const std::string& indent, bool last, int depth, std::string& out) const;
  std::string Describe(const StoredSession& session, const StoredRecord& item) const;

  SessionStore store_;
};

// The top-level item above each of `indices`: the first one without a known parent, or where the
// chain of parents comes back to an item it passed.
std::vector<std::size_t> RootsOf(const StoredSession& session,
                                 const std::vector<std::size_t>& indices);

}  // namespace vantrel::collector
