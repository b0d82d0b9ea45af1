#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/session_store.h"

namespace vantrel::collector {

// What an administrator asks of many sessions, for the page's summary view: how long logons take
// (in all and per phase), how long launches take per published application and per host, and how
// the ICA round trip goes over time, as the 50th and 95th percentiles of each; and the sessions
// themselves for a spreadsheet or a script, as CSV or JSON.
//
// Percentiles by nearest rank: the p-th of n values is the one at rank ceil(p * n / 100) in
// ascending order, always a value that was measured.
std::optional<int64_t> Percentile(const std::vector<int64_t>& ascending, int percent);

// The figures of `sessions`.
nlohmann::ordered_json Figures(const std::vector<const StoredSession*>& sessions);

// One row (one object) per session: when, who, what and where, its logon and launches.
std::string SessionsCsv(const std::vector<const StoredSession*>& sessions);
nlohmann::ordered_json SessionsJson(const std::vector<const StoredSession*>& sessions);

// A round length of time for each of about `count` buckets over `span` milliseconds: 1, 2, 5,
// 10, 15 or 30 seconds or minutes, 1, 2, 3, 6 or 12 hours, or whole days.
int64_t RoundBucket(int64_t span, int64_t count);

}  // namespace vantrel::collector
