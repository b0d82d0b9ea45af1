#include "web/web_view.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "web/timeline.h"
#include "wire/saturating.h"

namespace vantrel::collector {
namespace {

using Json = nlohmann::ordered_json;

// Bounds of one answer: sessions in a page of the list, and the groups and rows of a page of a
// timeline (a group alone shows at most kGroupRows rows and says how many more it has).
constexpr std::size_t kDefaultListLimit = 100;
constexpr std::size_t kMaxListLimit = 500;
constexpr std::size_t kPageGroups = 100;
constexpr std::size_t kPageRows = 600;
constexpr std::size_t kGroupRows = 300;

WebAnswer JsonAnswer(const Json& json, int status = 200) {
  // Beacon text need not be UTF-8; what is not comes out replaced, never as broken JSON.
  return {status, json.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json"};
}

WebAnswer Problem(int status, std::string_view message) {
  return JsonAnswer({{"error", message}}, status);
}

// A whole non-negative number from the query, `fallback` when it is not there; none when it is
// there but not such a number.
std::optional<std::size_t> Number(const Pairs& query, std::string_view key, std::size_t fallback) {
  const std::string* text = FindValue(query, key);
  if (text == nullptr) return fallback;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Contains(std::string_view text, const std::string& lower_needle) {
  return Lower(text).find(lower_needle) != std::string::npos;
}

const char* KindOf(int event_type) {
  switch (event_type) {
    case 1:
      return "action";
    case 10:
      return "event";
    case 11:
    case 12:
    case 13:
      return "value";
    case 18:
      return "start";
    case 19:
      return "end";
    case 30:
      return "request";
    case 42:
      return "error";
    case 50:
      return "crash";
    case 60:
      return "user";
    default:
      return "record";
  }
}

Json SessionHeader(const StoredSession& s) {
  Json json = {{"id", s.id},
               {"device", s.device},
               {"session", s.session_number},
               {"client", s.client_ip},
               {"user", s.user ? s.records[*s.user].Get("na") : std::string()},
               {"app", s.app_name},
               {"appId", s.app_id},
               {"start", s.start_ms},
               {"lastBeacon", s.last_beacon_ms},
               {"records", s.records.size()},
               {"received", s.received}};
  json["end"] = s.end_offset ? Json(*s.end_offset) : Json(nullptr);
  return json;
}

Json Row(const StoredSession& session, const TimelineRow& row) {
  const StoredRecord& record = session.records[row.record];
  const Pairs pairs = record.pairs();
  const auto get = [&](std::string_view key) {
    const std::string* value = FindValue(pairs, key);
    return value != nullptr ? *value : std::string();
  };
  const auto add_if_present = [&](Json& json, const char* name, std::string_view key) {
    if (const std::string* value = FindValue(pairs, key)) json[name] = *value;
  };
  const std::string kind = KindOf(record.event_type);
  Json json = {{"kind", kind}, {"depth", row.depth}, {"start", row.start}};
  if (kind == "action" || kind == "request") json["duration"] = row.duration;
  if (kind == "action") json["id"] = record.action_id;
  if (kind == "record") {
    Json fields = Json::array();
    for (const auto& [key, value] : pairs)
      fields.push_back({key, value});
    json["fields"] = std::move(fields);
  } else {
    json["name"] = get("na");
  }
  if (kind == "value") json["value"] = get("vl");
  if (kind == "request") {
    add_if_present(json, "code", "rc");
    add_if_present(json, "sent", "bs");
    add_if_present(json, "received", "br");
  }
  if (kind == "error") add_if_present(json, "cause", "ev");
  if (kind == "error" || kind == "crash") add_if_present(json, "reason", "rs");
  const bool top_level = row.depth == 0;
  if (top_level && record.parent != 0 && !(kind == "action" && record.parent == record.action_id)) {
    // Its parent has not arrived, or the parents form a cycle.
    json["parent"] = record.parent;
  }
  return json;
}

Json SessionList(const SessionStore& store, const Pairs& query, std::size_t offset,
                 std::size_t limit) {
  const std::string* q = FindValue(query, "q");
  const std::string needle = q != nullptr ? Lower(*q) : std::string();
  std::function<bool(const StoredSession&)> filter;
  if (!needle.empty()) {
    filter = [&](const StoredSession& s) {
      return Contains(s.device, needle) || Contains(s.client_ip, needle) ||
             Contains(s.app_name, needle) || Contains(s.app_id, needle) ||
             Contains(s.session_number, needle);
    };
  }
  Json sessions = Json::array();
  const std::size_t total = store.Newest(
      offset, limit, filter, [&](const StoredSession& s) { sessions.push_back(SessionHeader(s)); });
  return {{"total", total},
          {"all", store.counts().sessions},
          {"offset", offset},
          {"sessions", std::move(sessions)}};
}

Json SessionPage(const StoredSession& session, std::size_t offset) {
  const std::vector<TimelineGroup> groups = BuildTimeline(session);
  // The whole session's span, for the axis of its overview.
  int64_t from = 0;
  int64_t to = session.end_offset.value_or(0);
  for (const TimelineGroup& group : groups) {
    for (const TimelineRow& row : group.rows) {
      const int64_t end = SaturatingAdd(row.start, row.duration);
      from = std::min({from, row.start, end});
      to = std::max({to, row.start, end});
    }
  }
  Json page = Json::array();
  std::size_t rows = 0;
  std::size_t next = std::min(offset, groups.size());
  while (next < groups.size() && page.size() < kPageGroups && rows < kPageRows) {
    const TimelineGroup& group = groups[next++];
    const std::size_t shown = std::min(group.rows.size(), kGroupRows);
    Json json_rows = Json::array();
    for (std::size_t i = 0; i < shown; ++i)
      json_rows.push_back(Row(session, group.rows[i]));
    rows += shown;
    page.push_back(
        {{"rows", std::move(json_rows)}, {"hidden", group.rows.size() - shown + group.too_deep}});
  }
  Json json = SessionHeader(session);
  json["span"] = {{"from", from}, {"to", to}};
  json["groups"] = groups.size();
  json["offset"] = offset;
  json["more"] = groups.size() - next;
  json["page"] = std::move(page);
  return json;
}

}  // namespace

std::optional<WebAnswer> AnswerWebRequest(std::string_view path, const Pairs& query,
                                          const SessionStore& store, const Json& counts) {
  if (path == "/") return WebAnswer{200, WebPage(), "text/html; charset=utf-8"};
  if (path == "/api/summary") {
    Json json = {{"version", store.version()}};
    json.update(counts);
    json["kept"] = KeptJson(store.counts());
    return JsonAnswer(json);
  }
  if (path == "/api/sessions") {
    const auto offset = Number(query, "offset", 0);
    const auto limit = Number(query, "limit", kDefaultListLimit);
    if (!offset || !limit) return Problem(400, "offset and limit must be whole numbers");
    return JsonAnswer(SessionList(store, query, *offset, std::min(*limit, kMaxListLimit)));
  }
  if (path == "/api/session") {
    const auto id = Number(query, "id", 0);
    const auto offset = Number(query, "offset", 0);
    if (!id || !offset) return Problem(400, "id and offset must be whole numbers");
    const StoredSession* session = store.Find(*id);
    if (session == nullptr) return Problem(404, "no such session (it may have been forgotten)");
    return JsonAnswer(SessionPage(*session, *offset));
  }
  return std::nullopt;
}

Json KeptJson(const SessionStore::Counts& counts) {
  return {{"sessions", counts.sessions},
          {"records", counts.records},
          {"bytes", counts.bytes},
          {"max-bytes", counts.max_bytes},
          {"evicted-sessions", counts.evicted_sessions},
          {"evicted-records", counts.evicted_records},
          {"not-kept", counts.not_kept}};
}

}  // namespace vantrel::collector
