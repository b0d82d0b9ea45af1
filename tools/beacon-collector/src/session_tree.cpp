/*
 * Collects beacon records per session and prints the parts of the tree that a beacon touched. Add
 * finds or creates the session, appends the records, climbs from each new one to its root with
 * RootsOf, and lets Render walk down from those roots, with Describe writing each line. Items
 * refer to each other by index into the session's vector, which only grows, so an index stays
 * valid as long as the session is kept. Add changes the session map and its counter without a lock
 * of its own.
 */
#include "session_tree.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "logging/line_format.h"

namespace vantrel::collector {
namespace {

// Beacon text as printed: control characters escaped, so that a beacon cannot move the cursor,
// clear the screen or forge lines of the tree.
std::string Shown(std::string_view text) {
  std::string out;
  logging::AppendEscaped(out, text);
  return out;
}

// A missing key and an empty value give the same result; callers that must tell them apart use
// FindValue.
std::string Get(const Pairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? *value : std::string();
}

// strtoll does not fail: text without leading digits gives 0, "12x" gives 12, and a number out of
// range stops at the nearest limit.
int64_t GetInt(const Pairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? std::strtoll(value->c_str(), nullptr, 10) : 0;
}

// Session start and offsets are the client's word: their sum stops at the ends of the range
// instead of overflowing.
int64_t AddMillis(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    // A sum overflows only when both terms have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return sum;
}

std::string ClockTime(int64_t unix_ms) {
  int64_t seconds = unix_ms / 1000;
  int64_t millis = unix_ms % 1000;
  // Division rounds toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
  // which becomes -1 s and 999 ms, shown as 23:59:59.999.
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

}  // namespace

std::string SessionTree::Add(const BeaconChunk& chunk, std::string_view client_ip_header) {
  const Pairs& prefix = chunk.prefix;
  // The start time is part of the key, so a device that uses a session number again with another
  // start gets a separate session.
  const std::string key = fmt::format("{}|{}|{}|{}", Get(prefix, "ap"), Get(prefix, "vi"),
                                      Get(prefix, "sn"), Get(prefix, "tv"));
  const bool known = sessions_.count(key) != 0;
  // Room is made before operator[] inserts, so the map does not pass its limit, and the new
  // session, whose last_added is still 0, cannot be picked as the oldest.
  if (!known && sessions_.size() >= kMaxSessions) ForgetOldestSession();
  Session& session = sessions_[key];
  session.start_ms = GetInt(prefix, "tv");
  // A count of Add calls orders the sessions by last use without depending on a clock.
  session.last_added = ++adds_;

  std::vector<std::size_t> added;
  std::size_t dropped = 0;
  for (const Pairs& record : chunk.records) {
    if (session.items.size() >= kMaxItems) {
      ++dropped;
      continue;
    }
    Item item;
    item.pairs = record;
    item.event_type = static_cast<int>(GetInt(record, "et"));
    item.parent = GetInt(record, "pa");
    item.sequence = GetInt(record, "s0");
    if (item.event_type == 1) {
      item.action_id = GetInt(record, "ca");
      // The index is taken before push_back, so it is the one the item is about to get. When an
      // action id comes again, the later item takes its place here.
      session.actions[item.action_id] = session.items.size();
    }
    added.push_back(session.items.size());
    session.items.push_back(std::move(item));
  }

  std::string ip = Get(prefix, "ip");
  // The address named in the beacon wins over the one from the request header.
  if (ip.empty()) ip = std::string(client_ip_header);
  std::string app = Get(prefix, "an");
  const std::string app_id = Get(prefix, "ap");
  std::string out = fmt::format(
      "{} device {} session {} · client {} · app {}{} · started {}\n",
      known ? "session" : "new session", Shown(Get(prefix, "vi")), Shown(Get(prefix, "sn")),
      ip.empty() ? "-" : Shown(ip), app.empty() ? Shown(app_id) : "\"" + Shown(app) + "\"",
      app.empty() ? "" : " (" + Shown(app_id) + ")", DateTime(session.start_ms));
  if (dropped > 0) {
    out += fmt::format("  ({} records not kept: the session has {} already)\n", dropped, kMaxItems);
  }
  if (added.empty()) {
    if (dropped == 0) out += "  (no records)\n";
    return out;
  }

  // A root may have come with an earlier beacon: a new value inside a known action prints that
  // action with its whole subtree.
  const std::vector<std::size_t> roots = RootsOf(session, added);
  std::vector<std::size_t> ordered(roots.begin(), roots.end());
  const auto by_sequence = [&](std::size_t a, std::size_t b) {
    return session.items[a].sequence != session.items[b].sequence
               ? session.items[a].sequence < session.items[b].sequence
               : a < b;
  };
  std::sort(ordered.begin(), ordered.end(), by_sequence);
  // Records under the same top-level item give the same root several times. The index breaks ties
  // in by_sequence, so equal entries stand side by side after the sort and unique removes them.
  ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

  Rendering rendering;
  rendering.shown.assign(session.items.size(), false);
  // Children are gathered from all items of the session, not just the new ones, because whole
  // subtrees are printed. An action that names itself as parent counts as top-level, as it does in
  // RootsOf.
  for (std::size_t i = 0; i < session.items.size(); ++i) {
    const Item& item = session.items[i];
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

std::vector<std::size_t> SessionTree::RootsOf(const Session& session,
                                              const std::vector<std::size_t>& indices) const {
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
      const Item& item = session.items[index];
      const auto parent = item.parent == 0 || item.parent == item.action_id
                              ? session.actions.end()
                              : session.actions.find(item.parent);
      // A malformed beacon can make actions each other's parents: the walk stops where it
      // comes back to an item it passed.
      if (parent == session.actions.end() || !on_path.insert(index).second) {
        root = index;
        break;
      }
      path.push_back(index);
      index = parent->second;
    }
    // The root is stored for the whole path, so later walks stop at the first item they share with
    // it.
    for (std::size_t passed : path)
      root_of[passed] = root;
    root_of[index] = root;
    roots.push_back(root);
  }
  return roots;
}

void SessionTree::Render(const Session& session, Rendering& rendering, std::size_t index,
                         const std::string& indent, bool last, int depth, std::string& out) const {
  if (rendering.shown[index]) return;  // reached again through a cycle of parents
  // The limit is tested before an item is written, so cut is set only when an item really had to
  // be left out. The callers' loops stop on it.
  if (rendering.lines >= kMaxLines) {
    rendering.cut = true;
    return;
  }
  rendering.shown[index] = true;
  ++rendering.lines;
  const Item& item = session.items[index];
  out += indent + (last ? "└─ " : "├─ ") + Describe(session, item) + "\n";
  // Other records have action id 0, and no children are filed under 0.
  if (item.event_type != 1) return;
  const auto it = rendering.children.find(item.action_id);
  if (it == rendering.children.end()) return;
  const std::string next = indent + (last ? "   " : "│  ");
  // Depth starts at 0, so with kMaxDepth 16 an item at depth 15 is still printed, and one note
  // stands for its children.
  if (depth + 1 >= kMaxDepth) {
    ++rendering.lines;
    out += next + "└─ … (deeper levels not shown)\n";
    return;
  }
  for (std::size_t i = 0; i < it->second.size() && !rendering.cut; ++i) {
    Render(session, rendering, it->second[i], next, i + 1 == it->second.size(), depth + 1, out);
  }
}

// A scan of all sessions, run only when a new one arrives while the map is full. Erasing ends
// references to that session, so Add takes its own reference afterwards.
void SessionTree::ForgetOldestSession() {
  auto oldest = sessions_.begin();
  for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
    if (it->second.last_added < oldest->second.last_added) oldest = it;
  }
  if (oldest != sessions_.end()) sessions_.erase(oldest);
}

std::string SessionTree::Describe(const Session& session, const Item& item) const {
  const Pairs& p = item.pairs;
  const int64_t t0 = GetInt(p, "t0");
  // A start of 1000000 ms and an offset of 250 ms print as "at 00:16:40.250 (+250 ms)".
  const std::string at =
      fmt::format("at {} (+{} ms)", ClockTime(AddMillis(session.start_ms, t0)), t0);
  std::string text;
  switch (item.event_type) {
    case 1:
      text = fmt::format("action \"{}\" #{}  {}  took {} ms", Shown(Get(p, "na")), item.action_id,
                         at, GetInt(p, "t1"));
      break;
    case 10:
      text = fmt::format("event \"{}\"  {}", Shown(Get(p, "na")), at);
      break;
    case 11:
      text = fmt::format("value {} = \"{}\"", Shown(Get(p, "na")), Shown(Get(p, "vl")));
      break;
    case 12:
    case 13:
      // The value is printed as it was sent, without a conversion that could change or reject it.
      text = fmt::format("value {} = {}", Shown(Get(p, "na")), Shown(Get(p, "vl")));
      break;
    case 18:
      text = fmt::format("session start  {}", at);
      break;
    case 19:
      text = fmt::format("session end  {}", at);
      break;
    case 30: {
      text =
          fmt::format("web request {}  {}  took {} ms", Shown(Get(p, "na")), at, GetInt(p, "t1"));
      // These parts appear only when the key is present, so a missing code is not shown as an
      // empty one.
      if (FindValue(p, "rc") != nullptr) text += "  code " + Shown(Get(p, "rc"));
      if (FindValue(p, "bs") != nullptr) text += "  sent " + Shown(Get(p, "bs")) + " B";
      if (FindValue(p, "br") != nullptr) text += "  received " + Shown(Get(p, "br")) + " B";
      break;
    }
    case 42:
      text = fmt::format("error \"{}\"  {}", Shown(Get(p, "na")), at);
      if (FindValue(p, "ev") != nullptr) text += "  cause " + Shown(Get(p, "ev"));
      if (FindValue(p, "rs") != nullptr) text += ": " + Shown(Get(p, "rs"));
      break;
    case 50:
      text = fmt::format("crash \"{}\"  {}", Shown(Get(p, "na")), at);
      if (FindValue(p, "rs") != nullptr) text += ": " + Shown(Get(p, "rs"));
      break;
    case 60:
      text = fmt::format("user \"{}\"  {}", Shown(Get(p, "na")), at);
      break;
    // Types without a case of their own print their pairs in full, so nothing received is hidden.
    default: {
      text = "record";
      for (const auto& [key, value] : p)
        text += " " + Shown(key) + "=" + Shown(value);
      break;
    }
  }
  // Such an item is top-level for now. Once its action arrives, RootsOf climbs to that action and
  // the note is gone from later output.
  if (item.parent != 0 && item.parent != item.action_id &&
      session.actions.count(item.parent) == 0) {
    text += fmt::format("  (in action #{}, not received yet)", item.parent);
  }
  return text;
}

}  // namespace vantrel::collector
