/*
 * Answers the web page's requests from the session store: the page itself, a summary, the session
 * list, figures, exports and the timeline of one session. The request path picks the branch;
 * parameters are checked before they are used, and a bad one gets a JSON error with status 400.
 * List, figures and exports share one selection of sessions, while a single session is laid out as
 * a timeline, summed up in an overview and sent in pages of groups.
 */
#include "web/web_view.h"

#include <algorithm>
#include <charconv>

#include "web/figures.h"
#include "web/session_query.h"
#include "web/timeline.h"
#include "wire/saturating.h"

namespace vantrel::collector {
namespace {

using Json = nlohmann::ordered_json;

// Bounds of one answer: sessions in a page of the list, and the groups and rows of a page of a
// timeline (a group alone shows at most kGroupRows rows and says how many more it has).
constexpr std::size_t kDefaultListLimit = 100;
// A larger limit is cut down to this, not refused.
constexpr std::size_t kMaxListLimit = 500;
constexpr std::size_t kPageGroups = 100;
// Checked before a group is added, not after, so a page can run over: with 599 rows so far, one
// more group of 300 still goes in, making 899.
constexpr std::size_t kPageRows = 600;
constexpr std::size_t kGroupRows = 300;
// A session's overview draws each of up to kOverviewMarks groups; a longer session is drawn as
// kOverviewBuckets slices of its span, each with what it holds.
constexpr std::size_t kOverviewMarks = 500;
constexpr int64_t kOverviewBuckets = 240;
constexpr std::size_t kOverviewNameBytes = 120;
// Round trips of one session drawn as they are, or averaged over this many slices of time.
constexpr std::size_t kRoundTripPoints = 400;

WebAnswer JsonAnswer(const Json& json, int status = 200) {
  // Beacon text need not be UTF-8; what is not comes out replaced, never as broken JSON.
  return {
      status, json.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json", {}};
}

// Gives every refusal the same shape, an object with the one key "error".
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
  // An absent parameter gives the fallback, but an empty one gives none, as there are no digits to
  // read. A minus sign, a number too large for the type and trailing text are refused too.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// At most `bytes` bytes of `text`, cut before a character that would not fit whole.
std::string Clipped(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte (10xxxxxx)
  // the cut would split a character, so it moves back: "aé" is three bytes, and cut at 2 it
  // becomes "a" and the ellipsis. The ellipsis comes on top of the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end) + "…";
}

// Row branches on these strings and they go out in the JSON, so a changed name has to change in
// both places. Event types without a name of their own become "record", which Row sends with all
// their fields.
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

// A missing value is sent as null, so the key is there either way.
Json Optional(const std::optional<int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Serves both as an entry of the session list and as the base object to which SessionPage adds the
// timeline.
Json SessionHeader(const StoredSession& s) {
  const SessionFacts& f = s.facts;
  Json json = {{"id", s.id},
               {"device", s.device},
               {"session", s.session_number},
               {"client", s.client_ip},
               {"app", s.app_name},
               {"appId", s.app_id},
               {"start", s.start_ms},
               {"lastBeacon", s.last_beacon_ms},
               {"records", s.records.size()},
               {"received", s.received},
               {"end", Optional(s.end_offset)},
               {"user", f.user},
               {"clientName", f.client_name},
               {"host", f.host},
               {"citrixSession", f.citrix_session},
               {"applications", f.applications},
               {"moreApplications", f.more_applications},
               {"logons", f.logons.size()},
               {"launches", f.launches.size()},
               {"slowestLaunch", Optional(f.SlowestLaunch())}};
  // Set before the test, so that a session without a logon still has the key, as null.
  json["logon"] = nullptr;
  if (const Logon* logon = f.FirstLogon()) {
    Json phases = Json::array();
    // A phase without a value is sent as null and not skipped, since the phases are told apart
    // only by their position.
    for (const auto& phase : logon->phases)
      phases.push_back(Optional(phase));
    json["logon"] = {{"duration", logon->duration}, {"phases", std::move(phases)}};
  }
  return json;
}

Json Row(const StoredSession& session, const TimelineRow& row) {
  const StoredRecord& record = session.records[row.record];
  const Pairs pairs = record.pairs();
  // Two ways to treat a missing field: this one yields an empty string, so the key is always sent,
  // while add_if_present leaves the key out.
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
  // A row whose start was found from its own data carries no "placed" key; the key marks only
  // starts derived from siblings or the parent.
  if (row.placement == TimelineRow::Placement::kChained) json["placed"] = "chained";
  if (row.placement == TimelineRow::Placement::kParentStart) json["placed"] = "parent";
  if (row.longer_than_parent) json["longer"] = true;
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
  // An action that is its own parent is an ordinary top-level item, so its parent is not reported.
  if (top_level && record.parent != 0 && !(kind == "action" && record.parent == record.action_id)) {
    // Its parent has not arrived, or the parents form a cycle.
    json["parent"] = record.parent;
  }
  return json;
}

// Where a group ends: the latest end of its rows.
int64_t GroupEnd(const TimelineGroup& group) {
  // All rows are looked at, not just the top one, because a child can end after the action it
  // belongs to.
  int64_t end = group.rows.front().start;
  for (const TimelineRow& row : group.rows)
    end = std::max({end, row.start, SaturatingAdd(row.start, row.duration)});
  return end;
}

// The end of each row counts here as well, which matters when a duration is negative: a row at 500
// lasting -200 reaches back to 300.
int64_t GroupStart(const TimelineGroup& group) {
  int64_t start = group.rows.front().start;
  for (const TimelineRow& row : group.rows)
    start = std::min({start, row.start, SaturatingAdd(row.start, row.duration)});
  return start;
}

// The whole session on one axis: every group's top item when there are few enough, else what
// each slice of the span holds, so that the overview never draws part of the session on an axis
// that spans all of it.
Json Overview(const StoredSession& session, const std::vector<TimelineGroup>& groups, int64_t from,
              int64_t to) {
  Json json = {{"from", from}, {"to", to}};
  if (groups.size() <= kOverviewMarks) {
    Json marks = Json::array();
    // The index is the group's place in time order, the same number that SessionPage sends as
    // "index" with each group.
    for (std::size_t i = 0; i < groups.size(); ++i) {
      const TimelineRow& top = groups[i].rows.front();
      const StoredRecord& record = session.records[top.record];
      Json mark = {{"index", i},
                   {"kind", KindOf(record.event_type)},
                   {"start", top.start},
                   {"duration", top.duration}};
      if (record.event_type != 18 && record.event_type != 19) {
        mark["name"] = Clipped(record.Get("na"), kOverviewNameBytes);
      }
      marks.push_back(std::move(mark));
    }
    json["marks"] = std::move(marks);
    return json;
  }
  // The added 1 keeps the span above zero when from equals to, and puts the last moment inside the
  // last slice: from 0 to 479 the span is 480, and a start of 479 gives 479 * 240 / 480 = 239. The
  // wide type is needed because the difference of two 64-bit times, and its product with the
  // number of slices, may not fit 64 bits.
  const auto span = static_cast<WideInt>(to) - from + 1;
  struct Slice {
    std::size_t actions = 0;
    int64_t longest = 0;
    std::size_t moments = 0;
    std::size_t ends = 0;
    std::size_t users = 0;
    std::size_t errors = 0;
    std::size_t first = 0;  // the earliest group in it
  };
  // Ordered by slice number, so the buckets go out in time order. Slices that hold nothing get no
  // entry; the "slices" value sent along tells how many there are in all.
  std::map<int64_t, Slice> slices;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const TimelineRow& top = groups[i].rows.front();
    const auto at =
        static_cast<int64_t>((static_cast<WideInt>(top.start) - from) * kOverviewBuckets / span);
    const auto [slice, added] =
        slices.try_emplace(std::clamp<int64_t>(at, 0, kOverviewBuckets - 1));
    // Groups arrive sorted by start, so the one that creates the slice is its earliest.
    if (added) slice->second.first = i;
    const int event_type = session.records[top.record].event_type;
    if (event_type == 1) {
      ++slice->second.actions;
      slice->second.longest = std::max(slice->second.longest, top.duration);
    } else {
      // Every top item that is not an action counts as a moment; ends, users and errors are
      // counted within that number, not beside it.
      ++slice->second.moments;
      if (event_type == 19) ++slice->second.ends;
      if (event_type == 60) ++slice->second.users;
      if (event_type == 42 || event_type == 50) ++slice->second.errors;
    }
  }
  Json buckets = Json::array();
  for (const auto& [at, slice] : slices) {
    buckets.push_back({{"slice", at},
                       {"actions", slice.actions},
                       {"longest", slice.longest},
                       {"moments", slice.moments},
                       {"ends", slice.ends},
                       {"users", slice.users},
                       {"errors", slice.errors},
                       {"first", slice.first}});
  }
  json["slices"] = kOverviewBuckets;
  json["buckets"] = std::move(buckets);
  return json;
}

// One kind of round trip over the session: [offset, ms] in time order, averaged over slices of
// time when there are more than kRoundTripPoints.
Json RoundTrips(std::vector<RoundTrip> trips) {
  // Sorting is why the trips are taken by value: the session's own list stays as it is. The
  // averaging below also needs this order, as it expects the trips of one slice to lie next to
  // each other.
  std::stable_sort(trips.begin(), trips.end(),
                   [](const RoundTrip& a, const RoundTrip& b) { return a.offset < b.offset; });
  Json points = Json::array();
  if (trips.size() <= kRoundTripPoints) {
    for (const RoundTrip& trip : trips)
      points.push_back({trip.offset, trip.duration});
    return points;
  }
  const WideInt from = trips.front().offset;
  // As in Overview, the added 1 avoids a division by zero when all offsets are equal, and keeps
  // the last trip within the slices. With 800 trips at offsets 0 to 799 each slice covers two of
  // them, which gives 400 points.
  const WideInt span = static_cast<WideInt>(trips.back().offset) - from + 1;
  std::size_t i = 0;
  while (i < trips.size()) {
    const auto slice = (trips[i].offset - from) * kRoundTripPoints / span;
    WideInt sum = 0;
    std::size_t count = 0;
    int64_t middle = trips[i].offset;
    // The first trip of a slice always passes this test, so count is at least 1 at the division
    // and the outer loop always moves on.
    for (; i < trips.size() && (trips[i].offset - from) * kRoundTripPoints / span == slice; ++i) {
      sum += trips[i].duration;
      middle = trips[i].offset;
      ++count;
    }
    points.push_back({middle, static_cast<int64_t>(sum / static_cast<WideInt>(count))});
  }
  return points;
}

// The whole timeline is built for every request, whichever page is asked for, because the span,
// the scale and the overview cover all groups and not just those shown.
Json SessionPage(const StoredSession& session, std::size_t offset, const std::string& order) {
  const std::vector<TimelineGroup> groups = BuildTimeline(session);
  // The whole session's span, for the axis of its overview, and the longest group, so that every
  // card of the session is drawn on one scale.
  int64_t from = 0;
  // The axis includes the session start at 0 and the recorded end, if there is one; groups can
  // only widen it.
  int64_t to = session.end_offset.value_or(0);
  int64_t longest = 0;
  for (const TimelineGroup& group : groups) {
    const int64_t start = GroupStart(group);
    const int64_t end = GroupEnd(group);
    from = std::min(from, start);
    to = std::max(to, end);
    // Only groups headed by an action set the scale; the others do not count towards the longest.
    if (session.records[group.rows.front().record].event_type == 1) {
      longest = std::max(longest, SaturatingSubtract(end, start));
    }
  }
  // Anything but "newest" or "oldest" means automatic: the newest groups first once they no longer
  // fit on one page.
  const bool newest = order == "newest" || (order != "oldest" && groups.size() > kPageGroups);
  Json page = Json::array();
  std::size_t rows = 0;
  // An offset beyond the end yields an empty page with nothing more to come.
  std::size_t next = std::min(offset, groups.size());
  while (next < groups.size() && page.size() < kPageGroups && rows < kPageRows) {
    // The offset counts from whichever end comes first: of 250 groups, newest first, offset 100 is
    // index 149.
    const std::size_t index = newest ? groups.size() - 1 - next : next;
    const TimelineGroup& group = groups[index];
    ++next;
    // Rows are cut from the end of the group, so its top item is always shown. What is left out is
    // reported as "hidden": a group with 350 rows and 4 records too deep shows 300 and hides 54.
    const std::size_t shown = std::min(group.rows.size(), kGroupRows);
    Json json_rows = Json::array();
    for (std::size_t i = 0; i < shown; ++i)
      json_rows.push_back(Row(session, group.rows[i]));
    rows += shown;
    page.push_back({{"key", group.rows.front().record},
                    {"index", index},
                    {"rows", std::move(json_rows)},
                    {"hidden", group.rows.size() - shown + group.too_deep}});
  }
  Json json = SessionHeader(session);
  json["span"] = {{"from", from}, {"to", to}};
  json["scale"] = longest;
  json["overview"] = Overview(session, groups, from, to);
  json["roundTrips"] = {{"ica", RoundTrips(session.facts.ica)},
                        {"network", RoundTrips(session.facts.network)}};
  json["groups"] = groups.size();
  json["order"] = newest ? "newest" : "oldest";
  json["offset"] = offset;
  // Groups after this page in the chosen order; offset plus the number of groups in this page is
  // the offset of the next one.
  json["more"] = groups.size() - next;
  json["page"] = std::move(page);
  return json;
}

}  // namespace

// Paths are compared whole; one that is not known here gives no answer at all instead of a 404,
// which leaves the reply to the caller.
std::optional<WebAnswer> AnswerWebRequest(std::string_view path, const Pairs& query,
                                          const SessionStore& store, const Json& counts) {
  if (path == "/") return WebAnswer{200, WebPage(), "text/html; charset=utf-8", {}};
  if (path == "/api/summary") {
    Json json = {{"version", store.version()}};
    // The caller's counts are merged in at the top level. "kept" is set afterwards, so it wins
    // over a key of the same name among them.
    json.update(counts);
    json["kept"] = KeptJson(store.counts());
    return JsonAnswer(json);
  }
  if (path == "/api/sessions" || path == "/api/figures" || path == "/api/export") {
    const auto selection = SessionQuery::Parse(query);
    if (!selection) return Problem(400, selection.error().message);
    // Selected and sorted afresh for each request, so offsets in the list refer to the store as it
    // is now, and entries may shift between two pages.
    const std::vector<const StoredSession*> sessions = selection->Select(store);
    if (path == "/api/figures") return JsonAnswer(Figures(sessions));
    if (path == "/api/export") {
      const std::string* format = FindValue(query, "format");
      if (format != nullptr && *format == "csv") {
        // As an attachment the export is saved by the browser under this name instead of being
        // shown.
        return WebAnswer{200,
                         SessionsCsv(sessions),
                         "text/csv; charset=utf-8",
                         {{"Content-Disposition", "attachment; filename=\"sessions.csv\""}}};
      }
      // The format has no default: leaving it out is an error like an unknown one.
      if (format == nullptr || *format != "json") return Problem(400, "format must be csv or json");
      WebAnswer answer = JsonAnswer(SessionsJson(sessions));
      answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"sessions.json\"");
      return answer;
    }
    const auto offset = Number(query, "offset", 0);
    const auto limit = Number(query, "limit", kDefaultListLimit);
    if (!offset || !limit) return Problem(400, "offset and limit must be whole numbers");
    Json list = Json::array();
    // The start is capped, so an offset past the end gives an empty list, as does a limit of 0.
    // "total" still counts every session that matched, and "all" every session the store holds.
    for (std::size_t i = std::min(*offset, sessions.size());
         i < sessions.size() && list.size() < std::min(*limit, kMaxListLimit); ++i) {
      list.push_back(SessionHeader(*sessions[i]));
    }
    return JsonAnswer({{"total", sessions.size()},
                       {"all", store.counts().sessions},
                       {"offset", *offset},
                       {"sessions", std::move(list)}});
  }
  if (path == "/api/session") {
    const auto id = Number(query, "id", 0);
    const auto offset = Number(query, "offset", 0);
    if (!id || !offset) return Problem(400, "id and offset must be whole numbers");
    const std::string* order = FindValue(query, "order");
    // An empty order is refused as well; only leaving it out means "auto".
    if (order != nullptr && *order != "oldest" && *order != "newest" && *order != "auto") {
      return Problem(400, "order must be oldest, newest or auto");
    }
    const StoredSession* session = store.Find(*id);
    if (session == nullptr) return Problem(404, "no such session (it may have been forgotten)");
    return JsonAnswer(SessionPage(*session, *offset, order != nullptr ? *order : "auto"));
  }
  return std::nullopt;
}

// Stands outside the unnamed namespace, so it can be called from elsewhere too. Its keys are
// hyphenated, unlike those of a session.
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
