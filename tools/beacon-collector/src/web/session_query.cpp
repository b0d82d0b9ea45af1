/*
 * Turns URL parameters into a filter and an order, and applies both to the session store. Parsing
 * checks the values and lowers the search text once; matching relies on that text being lower case
 * already. Selection collects pointers to the matching sessions and then sorts those, not the
 * sessions themselves.
 */
#include "web/session_query.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace vantrel::collector {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 127 become
  // where char is signed.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lowers only the text searched, so a needle with a capital letter would never be found.
bool Contains(std::string_view text, const std::string& lower_needle) {
  return Lower(text).find(lower_needle) != std::string::npos;
}

Expected<std::optional<int64_t>> Time(const Pairs& query, std::string_view key) {
  const std::string* text = FindValue(query, key);
  // An empty parameter counts as an absent one: no bound on that side.
  if (text == nullptr || text->empty()) return std::optional<int64_t>();
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The second test refuses trailing text: "12x" parses as 12 but stops before the x.
  if (ec != std::errc() || end != text->data() + text->size()) {
    return Error{std::string(key) + " must be a time in Unix milliseconds"};
  }
  return std::optional<int64_t>(value);
}

// What a session is sorted by: its logon or its slowest launch, none last.
std::optional<int64_t> SortKey(const StoredSession& session, SessionQuery::Order order) {
  if (order == SessionQuery::Order::kLogon) {
    const Logon* logon = session.facts.FirstLogon();
    return logon != nullptr ? std::optional<int64_t>(logon->duration) : std::nullopt;
  }
  return session.facts.SlowestLaunch();
}

}  // namespace

Expected<SessionQuery> SessionQuery::Parse(const Pairs& query) {
  SessionQuery parsed;
  if (const std::string* text = FindValue(query, "q")) parsed.text = Lower(*text);
  auto from = Time(query, "from");
  if (!from) return from.error();
  auto to = Time(query, "to");
  if (!to) return to.error();
  parsed.from = *from;
  parsed.to = *to;
  if (const std::string* sort = FindValue(query, "sort"); sort != nullptr && !sort->empty()) {
    if (*sort == "logon") {
      parsed.order = Order::kLogon;
    } else if (*sort == "launch") {
      parsed.order = Order::kLaunch;
    } else if (*sort != "start") {
      return Error{"sort must be start, logon or launch"};
    }
  }
  return parsed;
}

bool SessionQuery::Matches(const StoredSession& s) const {
  // Both bounds are inclusive, and a bound that is not set excludes nothing.
  if (from && s.start_ms < *from) return false;
  if (to && s.start_ms > *to) return false;
  if (text.empty()) return true;
  const SessionFacts& f = s.facts;
  if (Contains(f.user, text) || Contains(f.client_name, text) || Contains(f.host, text) ||
      Contains(f.citrix_session, text) || Contains(s.client_ip, text) || Contains(s.device, text) ||
      Contains(s.session_number, text) || Contains(s.app_name, text) || Contains(s.app_id, text)) {
    return true;
  }
  return std::any_of(f.applications.begin(), f.applications.end(),
                     [&](const std::string& application) { return Contains(application, text); });
}

std::vector<const StoredSession*> SessionQuery::Select(const SessionStore& store) const {
  std::vector<const StoredSession*> sessions;
  store.Newest(
      0, std::numeric_limits<std::size_t>::max(),
      [&](const StoredSession& s) { return Matches(s); },
      [&](const StoredSession& s) { sessions.push_back(&s); });
  // The id breaks ties between equal start times, so the order does not hang on how the store
  // visits its sessions.
  const auto newer = [](const StoredSession* a, const StoredSession* b) {
    return a->start_ms != b->start_ms ? a->start_ms > b->start_ms : a->id > b->id;
  };
  if (order == Order::kStart) {
    std::stable_sort(sessions.begin(), sessions.end(), newer);
    return sessions;
  }
  // Each key is worked out once here instead of in every comparison of the sort.
  std::vector<std::pair<std::optional<int64_t>, const StoredSession*>> keyed;
  keyed.reserve(sessions.size());
  for (const StoredSession* s : sessions)
    keyed.emplace_back(SortKey(*s, order), s);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // Past this test both keys are set or both are missing, so two keys that differ can be
    // dereferenced. Keys of 300, none and 900 come out as 900, 300, none.
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    if (a.first != b.first) return *a.first > *b.first;
    return newer(a.second, b.second);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    sessions[i] = keyed[i].second;
  return sessions;
}

}  // namespace vantrel::collector
