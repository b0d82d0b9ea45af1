#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "beacon_chunk.h"

namespace vantrel::collector {

// Keeps the records of every session seen and renders them for a person: the session (device
// id, session number, client IP, application), then its actions with their children, values and
// web requests, in the order of their sequence numbers. Children are left, and so sent, before
// their parent; the tree is therefore rebuilt from everything received so far.
class SessionTree {
 public:
  // Adds one beacon's records and returns the text to print: the session line and each top-level
  // item that this beacon added something to, with its whole subtree.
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
  };

  std::size_t RootOf(const Session& session, std::size_t index) const;
  void Render(const Session& session, const std::map<int64_t, std::vector<std::size_t>>& children,
              std::size_t index, const std::string& indent, bool last, std::string& out) const;
  std::string Describe(const Session& session, const Item& item) const;

  std::map<std::string, Session> sessions_;
};

}  // namespace vantrel::collector
