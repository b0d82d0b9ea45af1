/*
 * Turns the outcome of storing one beacon into text: a notice of forgotten sessions, a line for
 * the session, then a tree of the items the beacon touched. The outer Render asks RootsOf for the
 * top-level items above the new records, gathers children by action id, and lets the inner Render
 * walk down from each root while Describe words each line. One Rendering is shared by the whole
 * walk, so its flags and line count hold across roots. Added points into the store, so it must be
 * rendered before the store changes again.
 */
#include "tree/session_tree.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "wire/saturating.h"
#include "wire/shown.h"

namespace vantrel::collector {
namespace {

std::string ClockTime(int64_t unix_ms) {
  int64_t seconds = unix_ms / 1000;
  int64_t millis = unix_ms % 1000;
  // Division rounds towards zero, so a time before 1970 needs a borrow: -1 ms splits into 0 s and
  // -1 ms, which becomes -1 s and 999 ms, shown as 23:59:59.999.
  if (millis < 0) {
    millis += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string DateTime(int64_t unix_ms) {
  const std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02} {} UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     ClockTime(unix_ms));
}

// "256 MiB", or the bytes when that is not a whole number of MiB.
std::string Size(std::size_t bytes) {
  return bytes % (1u << 20) == 0 ? fmt::format("{} MiB", bytes >> 20)
                                 : fmt::format("{} bytes", bytes);
}

}  // namespace

std::string SessionTree::Render(const SessionStore::Added& added) const {
  std::string out;
  if (added.evicted_sessions > 0) {
    out += fmt::format("({} older session{} forgotten to stay within {} of records)\n",
                       added.evicted_sessions, added.evicted_sessions == 1 ? "" : "s",
                       Size(store_.counts().max_bytes));
  }
  if (added.session == nullptr) {
    out += fmt::format("session not kept: {} of records allow no more\n",
                       Size(store_.counts().max_bytes));
    return out;
  }
  const StoredSession& session = *added.session;
  const std::string& ip = session.client_ip;
  const std::string& app = session.app_name;
  out += fmt::format(
      "{} device {} session {} · client {} · app {}{} · started {}\n",
      added.known ? "session" : "new session", Shown(session.device), Shown(session.session_number),
      ip.empty() ? "-" : Shown(ip), app.empty() ? Shown(session.app_id) : "\"" + Shown(app) + "\"",
      app.empty() ? "" : " (" + Shown(session.app_id) + ")", DateTime(session.start_ms));
  if (added.not_kept > 0) {
    out += fmt::format("  ({} records not kept: the session has {} already, or memory is full)\n",
                       added.not_kept, session.records.size());
  }
  if (added.records.empty()) {
    if (added.not_kept == 0) out += "  (no records)\n";
    return out;
  }

  const std::vector<std::size_t> roots = RootsOf(session, added.records);
  std::vector<std::size_t> ordered(roots.begin(), roots.end());
  // Equal sequence numbers fall back on the order of arrival. Two different items thus never
  // compare equal, and std::unique below drops only repeats of one root: 4, 2, 4 with rising
  // sequence numbers become 2, 4.
  const auto by_sequence = [&](std::size_t a, std::size_t b) {
    return session.records[a].sequence != session.records[b].sequence
               ? session.records[a].sequence < session.records[b].sequence
               : a < b;
  };
  std::sort(ordered.begin(), ordered.end(), by_sequence);
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

  Rendering rendering;
  rendering.shown.assign(session.records.size(), false);
  // Built from all records of the session, not just the new ones, so that an action arriving now
  // shows the children kept from earlier beacons. An item that names no parent, or itself, can
  // only be a root.
  for (std::size_t i = 0; i < session.records.size(); ++i) {
    const StoredRecord& item = session.records[i];
    if (item.parent != 0 && item.parent != item.action_id) {
      rendering.children[item.parent].push_back(i);
    }
  }
  for (auto& [parent, list] : rendering.children)
    std::sort(list.begin(), list.end(), by_sequence);

  for (std::size_t i = 0; i < ordered.size() && !rendering.cut; ++i) {
    Render(session, rendering, ordered[i], "  ", i + 1 == ordered.size(), 0, out);
  }
  if (rendering.cut) out += fmt::format("  … (no more than {} lines per beacon)\n", kMaxLines);
  return out;
}

// Gives one root per index, in the same order and with repeats. If record 0 has parent 7 and
// record 1 is action 7 without a parent, indices 0 and 1 both yield 1: the first walk climbs from
// 0 to 1 and stores the answer for both, the second finds it at once.
std::vector<std::size_t> RootsOf(const StoredSession& session,
                                 const std::vector<std::size_t>& indices) {
  // Each item's walk ends at an item whose root is known already, so every item is passed once.
  std::unordered_map<std::size_t, std::size_t> root_of;
  std::vector<std::size_t> roots;
  std::vector<std::size_t> path;
  std::unordered_set<std::size_t> on_path;
  for (std::size_t index : indices) {
    path.clear();
    on_path.clear();
    std::size_t root = index;
    for (;;) {
      if (const auto known = root_of.find(index); known != root_of.end()) {
        root = known->second;
        break;
      }
      const StoredRecord& item = session.records[index];
      const auto parent = item.parent == 0 || item.parent == item.action_id
                              ? session.actions.end()
                              : session.actions.find(item.parent);
      // A malformed beacon can make actions each other's parents: the walk stops where it
      // comes back to an item it passed.
      if (parent == session.actions.end() || !on_path.insert(index).second) {
        // If records 0 and 1 are each other's parents, a walk from 0 comes back to 0 and makes it
        // the root of both. A later walk from 1 then gives 0 too, so the cycle is drawn once.
        root = index;
        break;
      }
      path.push_back(index);
      index = parent->second;
    }
    for (std::size_t passed : path)
      root_of[passed] = root;
    root_of[index] = root;
    roots.push_back(root);
  }
  return roots;
}

void SessionTree::Render(const StoredSession& session, Rendering& rendering, std::size_t index,
                         const std::string& indent, bool last, int depth, std::string& out) const {
  if (rendering.shown[index]) return;  // reached again through a cycle of parents
  // The cut is noted when a further item is refused, not when the limit is reached, so a tree that
  // just fills kMaxLines prints no notice.
  if (rendering.lines >= kMaxLines) {
    rendering.cut = true;
    return;
  }
  // Marked before the children are visited; otherwise a cycle would print its items again at each
  // deeper level.
  rendering.shown[index] = true;
  ++rendering.lines;
  const StoredRecord& item = session.records[index];
  out += indent + (last ? "└─ " : "├─ ") + Describe(session, item) + "\n";
  if (item.event_type != 1) return;
  // Children belong to the action id, not to the record. When two records share an id, the first
  // one drawn takes the children and the second finds them shown already.
  const auto it = rendering.children.find(item.action_id);
  if (it == rendering.children.end()) return;
  // The bar continues only while siblings follow below.
  const std::string next = indent + (last ? "   " : "│  ");
  // Roots have depth 0, so depths 0 to 15 are drawn; an action at 15 with children gets one line
  // in their place.
  if (depth + 1 >= kMaxDepth) {
    ++rendering.lines;
    out += next + "└─ … (deeper levels not shown)\n";
    return;
  }
  for (std::size_t i = 0; i < it->second.size() && !rendering.cut; ++i) {
    Render(session, rendering, it->second[i], next, i + 1 == it->second.size(), depth + 1, out);
  }
}

std::string SessionTree::Describe(const StoredSession& session, const StoredRecord& item) const {
  const Pairs p = item.pairs();
  const int64_t t0 = IntegerValue(p, "t0");
  // The offset comes from the beacon, so a plain signed sum could overflow.
  const std::string at =
      fmt::format("at {} (+{} ms)", ClockTime(SaturatingAdd(session.start_ms, t0)), t0);
  std::string text;
  switch (item.event_type) {
    case 1:
      text = fmt::format("action \"{}\" #{}  {}  took {} ms", Shown(TextValue(p, "na")),
                         item.action_id, at, IntegerValue(p, "t1"));
      break;
    case 10:
      text = fmt::format("event \"{}\"  {}", Shown(TextValue(p, "na")), at);
      break;
    case 11:
      text = fmt::format("value {} = \"{}\"", Shown(TextValue(p, "na")), Shown(TextValue(p, "vl")));
      break;
    case 12:
    case 13:
      text = fmt::format("value {} = {}", Shown(TextValue(p, "na")), Shown(TextValue(p, "vl")));
      break;
    case 18:
      text = fmt::format("session start  {}", at);
      break;
    case 19:
      text = fmt::format("session end  {}", at);
      break;
    case 30: {
      text = fmt::format("web request {}  {}  took {} ms", Shown(TextValue(p, "na")), at,
                         IntegerValue(p, "t1"));
      if (FindValue(p, "rc") != nullptr) text += "  code " + Shown(TextValue(p, "rc"));
      if (FindValue(p, "bs") != nullptr) text += "  sent " + Shown(TextValue(p, "bs")) + " B";
      if (FindValue(p, "br") != nullptr) text += "  received " + Shown(TextValue(p, "br")) + " B";
      break;
    }
    case 42:
      text = fmt::format("error \"{}\"  {}", Shown(TextValue(p, "na")), at);
      if (FindValue(p, "ev") != nullptr) text += "  cause " + Shown(TextValue(p, "ev"));
      if (FindValue(p, "rs") != nullptr) text += ": " + Shown(TextValue(p, "rs"));
      break;
    case 50:
      text = fmt::format("crash \"{}\"  {}", Shown(TextValue(p, "na")), at);
      if (FindValue(p, "rs") != nullptr) text += ": " + Shown(TextValue(p, "rs"));
      break;
    case 60:
      text = fmt::format("user \"{}\"  {}", Shown(TextValue(p, "na")), at);
      break;
    default: {
      // Types without wording of their own print every pair, so that their content still shows.
      text = "record";
      for (const auto& [key, value] : p)
        text += " " + Shown(key) + "=" + Shown(value);
      break;
    }
  }
  // RootsOf makes the same test: such an item stands as its own root, and is drawn under its
  // action once that action is kept.
  if (item.parent != 0 && item.parent != item.action_id &&
      session.actions.count(item.parent) == 0) {
    text += fmt::format("  (in action #{}, not received yet)", item.parent);
  }
  return text;
}

}  // namespace vantrel::collector
