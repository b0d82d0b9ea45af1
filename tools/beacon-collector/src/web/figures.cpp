/*
 * Works out figures across a set of sessions and one row per session for export. Figures gathers
 * durations from each session's facts into lists, and Spread reduces each list to a count, a
 * median and a 95th percentile; RoundTripsOverTime does the same for each bucket of time. The CSV
 * and JSON exports both take their rows from SessionRow, so its keys and their order decide the
 * columns. Nothing is kept between calls, and the session pointers must be non-null and stay valid
 * during a call.
 */
#include "web/figures.h"

#include <algorithm>
#include <array>
#include <map>

#include "wire/beacon_line.h"
#include "wire/saturating.h"

namespace vantrel::collector {
namespace {

using Json = nlohmann::ordered_json;

// Buckets of time across the ICA round trips of all sessions.
constexpr int64_t kRoundTripBuckets = 60;

const char* const kUnknownHost = "(host not reported)";
const char* const kOtherApplication = "(other applications)";

// Takes the values by copy because it sorts them, as Percentile needs. An empty list gives count 0
// and null percentiles, so that no data can be told from 0 ms.
Json Spread(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](int percent) {
    const auto value = Percentile(values, percent);
    return value ? Json(*value) : Json(nullptr);
  };
  return {{"count", values.size()}, {"p50", at(50)}, {"p95", at(95)}};
}

// Names with their spread, the slowest 95th percentile first.
Json SpreadByName(const std::map<std::string, std::vector<int64_t>>& values) {
  Json rows = Json::array();
  for (const auto& [name, durations] : values) {
    Json row = {{"name", name}};
    row.update(Spread(durations));
    rows.push_back(std::move(row));
  }
  // Stable, so that ties stay in the name order of the map. Each list got a value when its name
  // was added, so p95 is never null here and get<int64_t>() does not throw.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["p95"].get<int64_t>() > b["p95"].get<int64_t>();
  });
  return rows;
}

// Rounds down for negative values too, where division alone would round up: -1500 with step 1000
// gives quotient -1, then -2, so -2000. The step must be positive.
int64_t FloorTo(int64_t value, int64_t step) {
  const int64_t quotient = value / step;
  return (value % step != 0 && value < 0 ? quotient - 1 : quotient) * step;
}

Json RoundTripsOverTime(const std::vector<const StoredSession*>& sessions) {
  std::vector<std::pair<int64_t, int64_t>> samples;  // Unix ms, round trip
  for (const StoredSession* s : sessions) {
    for (const RoundTrip& trip : s->facts.ica)
      samples.emplace_back(SaturatingAdd(s->start_ms, trip.offset), trip.duration);
  }
  if (samples.empty()) return {{"bucket", nullptr}, {"points", Json::array()}};
  const auto [first, last] =
      std::minmax_element(samples.begin(), samples.end(),
                          [](const auto& a, const auto& b) { return a.first < b.first; });
  const int64_t bucket =
      RoundBucket(SaturatingSubtract(last->first, first->first), kRoundTripBuckets);
  const int64_t from = FloorTo(first->first, bucket);
  std::map<int64_t, std::vector<int64_t>> buckets;
  for (const auto& [time, duration] : samples) {
    // Samples at 1500 and 61500 ms give a bucket of 1000 and a start of 1000, so their indices are
    // 0 and 60: aligning the start can make one bucket more than asked for. The wide type keeps
    // the difference from overflowing.
    const auto index = static_cast<int64_t>((static_cast<WideInt>(time) - from) / bucket);
    buckets[index].push_back(duration);
  }
  Json points = Json::array();
  // Only buckets with samples are in the map, so quiet times give no point.
  for (auto& [index, durations] : buckets) {
    Json point = {{"time", static_cast<int64_t>(from + static_cast<WideInt>(index) * bucket)}};
    point.update(Spread(std::move(durations)));
    points.push_back(std::move(point));
  }
  return {{"bucket", bucket}, {"points", std::move(points)}};
}

// Text for a spreadsheet cell: quoted when it holds a separator, a quote or a line break.
std::string Cell(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts)
    joined += (joined.empty() ? "" : "; ") + text;
  return joined;
}

// The columns of an export, in order, with each session's value.
Json SessionRow(const StoredSession& s) {
  const SessionFacts& f = s.facts;
  const Logon* logon = f.FirstLogon();
  const auto slowest = f.SlowestLaunch();
  // ordered_json keeps the keys in the order written here, where plain json would sort them. Null
  // marks a value that does not exist, unlike a duration of 0.
  return {{"start", FormatUtcMillis(s.start_ms)},
          {"end", s.end_offset ? Json(FormatUtcMillis(SaturatingAdd(s.start_ms, *s.end_offset)))
                               : Json(nullptr)},
          {"user", f.user},
          {"applications", Joined(f.applications)},
          {"clientName", f.client_name},
          {"clientAddress", s.client_ip},
          {"host", f.host},
          {"citrixSession", f.citrix_session},
          {"logonMs", logon != nullptr ? Json(logon->duration) : Json(nullptr)},
          {"logons", f.logons.size()},
          {"launches", f.launches.size()},
          {"slowestLaunchMs", slowest ? Json(*slowest) : Json(nullptr)},
          {"device", s.device},
          {"sdkSession", s.session_number},
          {"agentApplication", s.app_id},
          {"records", s.records.size()}};
}

}  // namespace

std::optional<int64_t> Percentile(const std::vector<int64_t>& ascending, int percent) {
  if (ascending.empty()) return std::nullopt;
  const std::size_t n = ascending.size();
  // The rank is percent * n / 100 rounded up: 95 with 10 values gives (950 + 99) / 100 = 10, the
  // largest, and 50 with 4 values gives 2. Percent 0 gives rank 0, which the clamp lifts to 1 so
  // that the index stays in range.
  const std::size_t rank = (static_cast<std::size_t>(percent) * n + 99) / 100;
  return ascending[std::clamp<std::size_t>(rank, 1, n) - 1];
}

int64_t RoundBucket(int64_t span, int64_t count) {
  constexpr int64_t kSecond = 1000;
  constexpr int64_t kMinute = 60 * kSecond;
  constexpr int64_t kHour = 60 * kMinute;
  constexpr int64_t kDay = 24 * kHour;
  constexpr std::array<int64_t, 17> kSteps = {
      kSecond, 2 * kSecond, 5 * kSecond, 10 * kSecond, 15 * kSecond, 30 * kSecond,
      kMinute, 2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
      kHour,   2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour};
  // An hour in 60 buckets wants 60000 ms and gets one minute; 130 minutes want 130000 ms and get 5
  // minutes, so 26 buckets cover them. The inner max keeps a count of 0 from dividing.
  const int64_t wanted = std::max<int64_t>(span / std::max<int64_t>(count, 1), 1);
  for (const int64_t step : kSteps) {
    if (step >= wanted) return step;
  }
  // Beyond 12 hours the width is in whole days, rounded up: 36 hours give 1 + 1 = 2 days.
  return (wanted / kDay + (wanted % kDay != 0 ? 1 : 0)) * kDay;
}

Json Figures(const std::vector<const StoredSession*>& sessions) {
  std::vector<int64_t> logons;
  std::array<std::vector<int64_t>, Logon::kPhases.size()> phases;
  std::map<std::string, std::vector<int64_t>> by_application;
  std::map<std::string, std::vector<int64_t>> by_host;
  for (const StoredSession* s : sessions) {
    const SessionFacts& f = s->facts;
    for (const Logon& logon : f.logons) {
      logons.push_back(logon.duration);
      for (std::size_t p = 0; p < phases.size(); ++p) {
        // A phase that a logon lacks is not taken as 0, so a phase can count fewer values than the
        // logons.
        if (logon.phases[p]) phases[p].push_back(*logon.phases[p]);
      }
    }
    for (const Launch& launch : f.launches) {
      // The two arms differ in type, so this makes a temporary string, which the reference keeps
      // alive to the end of the loop body.
      const std::string& application = launch.application < f.applications.size()
                                           ? f.applications[launch.application]
                                           : kOtherApplication;
      by_application[application].push_back(launch.duration);
      by_host[f.host.empty() ? kUnknownHost : f.host].push_back(launch.duration);
    }
  }
  Json phase_rows = Json::array();
  for (std::size_t p = 0; p < phases.size(); ++p) {
    Json row = {{"name", Logon::kPhases[p]}};
    row.update(Spread(std::move(phases[p])));
    phase_rows.push_back(std::move(row));
  }
  return {{"sessions", sessions.size()},
          {"logon", {{"total", Spread(std::move(logons))}, {"phases", std::move(phase_rows)}}},
          {"byApplication", SpreadByName(by_application)},
          {"byHost", SpreadByName(by_host)},
          {"icaRoundTrip", RoundTripsOverTime(sessions)}};
}

std::string SessionsCsv(const std::vector<const StoredSession*>& sessions) {
  std::string csv;
  // An empty session's row has the same keys as a full one, so the header is there even without
  // sessions.
  const Json columns = SessionRow(StoredSession());
  for (auto it = columns.begin(); it != columns.end(); ++it)
    csv += (it == columns.begin() ? "" : ",") + it.key();
  csv += "\r\n";
  for (const StoredSession* s : sessions) {
    const Json row = SessionRow(*s);
    bool first = true;
    for (const auto& [key, value] : row.items()) {
      csv += first ? "" : ",";
      first = false;
      if (value.is_string()) {
        // get() yields the bare text, where dump() would add JSON quotes and escapes. A null
        // writes nothing and leaves its cell empty.
        csv += Cell(value.get<std::string>());
      } else if (!value.is_null()) {
        csv += value.dump();
      }
    }
    csv += "\r\n";
  }
  return csv;
}

Json SessionsJson(const std::vector<const StoredSession*>& sessions) {
  Json rows = Json::array();
  for (const StoredSession* s : sessions)
    rows.push_back(SessionRow(*s));
  return rows;
}

}  // namespace vantrel::collector
