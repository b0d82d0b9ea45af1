#include "session_tree.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

#include <fmt/format.h>

namespace vantrel::collector {
namespace {

std::string Get(const Pairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? *value : std::string();
}

int64_t GetInt(const Pairs& pairs, std::string_view key) {
  const std::string* value = FindValue(pairs, key);
  return value != nullptr ? std::strtoll(value->c_str(), nullptr, 10) : 0;
}

std::string ClockTime(int64_t unix_ms) {
  int64_t seconds = unix_ms / 1000;
  int64_t millis = unix_ms % 1000;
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
  const std::string key = fmt::format("{}|{}|{}|{}", Get(prefix, "ap"), Get(prefix, "vi"),
                                      Get(prefix, "sn"), Get(prefix, "tv"));
  const bool known = sessions_.count(key) != 0;
  Session& session = sessions_[key];
  session.start_ms = GetInt(prefix, "tv");

  std::vector<std::size_t> added;
  for (const Pairs& record : chunk.records) {
    Item item;
    item.pairs = record;
    item.event_type = static_cast<int>(GetInt(record, "et"));
    item.parent = GetInt(record, "pa");
    item.sequence = GetInt(record, "s0");
    if (item.event_type == 1) {
      item.action_id = GetInt(record, "ca");
      session.actions[item.action_id] = session.items.size();
    }
    added.push_back(session.items.size());
    session.items.push_back(std::move(item));
  }

  std::string ip = Get(prefix, "ip");
  if (ip.empty()) ip = std::string(client_ip_header);
  std::string app = Get(prefix, "an");
  const std::string app_id = Get(prefix, "ap");
  std::string out =
      fmt::format("{} device {} session {} · client {} · app {}{} · started {}\n",
                  known ? "session" : "new session", Get(prefix, "vi"), Get(prefix, "sn"),
                  ip.empty() ? "-" : ip, app.empty() ? app_id : "\"" + app + "\"",
                  app.empty() ? "" : " (" + app_id + ")", DateTime(session.start_ms));
  if (added.empty()) {
    out += "  (no records)\n";
    return out;
  }

  std::set<std::size_t> roots;
  for (const std::size_t index : added)
    roots.insert(RootOf(session, index));
  std::vector<std::size_t> ordered(roots.begin(), roots.end());
  const auto by_sequence = [&](std::size_t a, std::size_t b) {
    return session.items[a].sequence != session.items[b].sequence
               ? session.items[a].sequence < session.items[b].sequence
               : a < b;
  };
  std::sort(ordered.begin(), ordered.end(), by_sequence);

  std::map<int64_t, std::vector<std::size_t>> children;
  for (std::size_t i = 0; i < session.items.size(); ++i) {
    const Item& item = session.items[i];
    if (item.parent != 0 && item.parent != item.action_id) children[item.parent].push_back(i);
  }
  for (auto& [parent, list] : children)
    std::sort(list.begin(), list.end(), by_sequence);

  for (std::size_t i = 0; i < ordered.size(); ++i) {
    Render(session, children, ordered[i], "  ", i + 1 == ordered.size(), out);
  }
  return out;
}

std::size_t SessionTree::RootOf(const Session& session, std::size_t index) const {
  // Bounded walk: a malformed beacon could make actions each other's parents.
  for (std::size_t steps = 0; steps <= session.items.size(); ++steps) {
    const Item& item = session.items[index];
    if (item.parent == 0 || item.parent == item.action_id) return index;
    const auto parent = session.actions.find(item.parent);
    if (parent == session.actions.end()) return index;
    index = parent->second;
  }
  return index;
}

void SessionTree::Render(const Session& session,
                         const std::map<int64_t, std::vector<std::size_t>>& children,
                         std::size_t index, const std::string& indent, bool last,
                         std::string& out) const {
  const Item& item = session.items[index];
  out += indent + (last ? "└─ " : "├─ ") + Describe(session, item) + "\n";
  if (item.event_type != 1) return;
  const auto it = children.find(item.action_id);
  if (it == children.end()) return;
  const std::string next = indent + (last ? "   " : "│  ");
  for (std::size_t i = 0; i < it->second.size(); ++i) {
    // A malformed beacon could nest an action in itself through another id; depth is bounded
    // by the number of items.
    if (next.size() > 3 * (session.items.size() + 2)) return;
    Render(session, children, it->second[i], next, i + 1 == it->second.size(), out);
  }
}

std::string SessionTree::Describe(const Session& session, const Item& item) const {
  const Pairs& p = item.pairs;
  const int64_t t0 = GetInt(p, "t0");
  const std::string at = fmt::format("at {} (+{} ms)", ClockTime(session.start_ms + t0), t0);
  std::string text;
  switch (item.event_type) {
    case 1:
      text = fmt::format("action \"{}\" #{}  {}  took {} ms", Get(p, "na"), item.action_id, at,
                         GetInt(p, "t1"));
      break;
    case 10:
      text = fmt::format("event \"{}\"  {}", Get(p, "na"), at);
      break;
    case 11:
      text = fmt::format("value {} = \"{}\"", Get(p, "na"), Get(p, "vl"));
      break;
    case 12:
    case 13:
      text = fmt::format("value {} = {}", Get(p, "na"), Get(p, "vl"));
      break;
    case 18:
      text = fmt::format("session start  {}", at);
      break;
    case 19:
      text = fmt::format("session end  {}", at);
      break;
    case 30: {
      text = fmt::format("web request {}  {}  took {} ms", Get(p, "na"), at, GetInt(p, "t1"));
      if (FindValue(p, "rc") != nullptr) text += "  code " + Get(p, "rc");
      if (FindValue(p, "bs") != nullptr) text += "  sent " + Get(p, "bs") + " B";
      if (FindValue(p, "br") != nullptr) text += "  received " + Get(p, "br") + " B";
      break;
    }
    case 42:
      text = fmt::format("error \"{}\"  {}", Get(p, "na"), at);
      if (FindValue(p, "ev") != nullptr) text += "  cause " + Get(p, "ev");
      if (FindValue(p, "rs") != nullptr) text += ": " + Get(p, "rs");
      break;
    case 50:
      text = fmt::format("crash \"{}\"  {}", Get(p, "na"), at);
      if (FindValue(p, "rs") != nullptr) text += ": " + Get(p, "rs");
      break;
    case 60:
      text = fmt::format("user \"{}\"  {}", Get(p, "na"), at);
      break;
    default: {
      text = "record";
      for (const auto& [key, value] : p)
        text += " " + key + "=" + value;
      break;
    }
  }
  if (item.parent != 0 && item.parent != item.action_id &&
      session.actions.count(item.parent) == 0) {
    text += fmt::format("  (in action #{}, not received yet)", item.parent);
  }
  return text;
}

}  // namespace vantrel::collector
