#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/session_store.h"
#include "wire/decoding.h"

namespace vantrel::collector {

// The collector's live web page and the small JSON documents that it reads, all on the
// collector's own port:
//   GET /                  the page: one self-contained document, nothing fetched from elsewhere
//   GET /api/summary       the collector's counts and a version that changes with every beacon
//   GET /api/sessions      the sessions kept, as SessionQuery selects and orders them (q, from,
//                          to, sort), a page at a time (offset, limit), each with its facts
//   GET /api/session?id=N  one session: its facts, its whole span at a glance, its round trips,
//                          and a page of its timeline (offset, order=oldest|newest, by default
//                          the newest first when it has more than a page)
//   GET /api/figures       figures across the sessions selected (q, from, to): percentiles of
//                          logons, launches per application and host, ICA round trips over time
//   GET /api/export        the sessions selected as a download: format=csv or json
// The page polls the summary and reads the others again when its version changes. Pages are
// bounded, so that the page stays quick with thousands of sessions or records: a long list or
// timeline says how many more there are.
struct WebAnswer {
  int status = 200;
  std::string body;
  std::string content_type;
  Pairs headers;
};

// The answer to a GET of `path`, or none when the path is not the web view's. `counts` are the
// collector's, for /api/summary, which adds the store's version and counts to them.
std::optional<WebAnswer> AnswerWebRequest(std::string_view path, const Pairs& query,
                                          const SessionStore& store,
                                          const nlohmann::ordered_json& counts);

// The counts of what the store keeps and has forgotten.
nlohmann::ordered_json KeptJson(const SessionStore::Counts& counts);

// The page itself (HTML with its style and script inline).
const std::string& WebPage();

}  // namespace vantrel::collector
