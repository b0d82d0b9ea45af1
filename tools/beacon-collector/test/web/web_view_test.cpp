/*
 * Sends request targets to AnswerWebRequest over a store filled from beacon text and checks
 * status, type, headers and body. Get splits a target into path and query, and GetJson adds the
 * checks shared by the JSON answers, errors included. The tests cover the page itself, the session
 * list with its filters and sorting, one session's timeline in pages with its overview, the
 * figures, the export and the summary. They rely on counts that follow from the generated records,
 * so a change to AddSession or Steps changes the expected numbers too.
 */
#include "web/web_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

namespace vantrel::collector {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// GETs `target` ("/api/sessions?limit=5") from the web view over `store`.
std::optional<WebAnswer> Get(const SessionStore& store, const std::string& target) {
  // Without a "?" mark is npos, and substr(0, npos) below passes the whole target as the path.
  const std::size_t mark = target.find('?');
  const Pairs query =
      mark == std::string::npos ? Pairs() : ParseQuery(std::string_view(target).substr(mark + 1));
  // Stands in for the collector's own counts, which the summary has to carry along with the
  // store's.
  return AnswerWebRequest(target.substr(0, mark), query, store,
                          nlohmann::ordered_json{{"beacons", 3}});
}

Json GetJson(const SessionStore& store, const std::string& target, int status = 200) {
  const auto answer = Get(store, target);
  EXPECT_TRUE(answer) << target;
  // ASSERT_TRUE cannot be used in a function that returns a value, so this return keeps an empty
  // optional from being dereferenced.
  if (!answer) return {};
  EXPECT_EQ(answer->status, status) << target << ": " << answer->body;
  EXPECT_EQ(answer->content_type, "application/json");
  return Json::parse(answer->body);
}

// Adds a session start ahead of the given records, so a session holds one record more than the
// caller passes. Beacon time and start are the same for each device, which leaves the order of the
// calls to decide which is newest.
void AddSession(SessionStore& store, int device, const std::string& records = "") {
  store.Add(
      BeaconChunk::Parse("ap=app&an=App&vi=" + std::to_string(device) + "&sn=1&tv=1000&ip=10.0.0." +
                         std::to_string(device % 250) + "&et=18&it=1&pa=0&s0=1&t0=0" + records),
      "", 0);
}

// `count` top-level actions of 300 ms, one a second.
std::string Steps(int count) {
  std::string records;
  for (int n = 0; n < count; ++n) {
    // The action is recorded 300 ms after its second and took 300 ms, so action n starts at n *
    // 1000.
    records += "&et=1&it=1&na=Step&ca=" + std::to_string(n + 1) +
               "&pa=0&s0=" + std::to_string(n + 1) + "&t0=" + std::to_string(n * 1000 + 300) +
               "&s1=1&t1=300";
  }
  return records;
}

// Nothing on the page comes from elsewhere: no script, style, font or image by address.
TEST(WebViewTest, ThePageIsSelfContained) {
  SessionStore store;
  const auto page = Get(store, "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  // Links within the page ("#summary") are no fetches.
  const std::regex fetches(
      R"(src\s*=|href\s*=\s*(?!['"]?#)|url\(\s*['"]?(?!#)|@import|<link|<iframe|<object|<embed)",
      std::regex::icase);
  // The pattern leaves out href and url() values that begin with "#", and ignores case.
  EXPECT_FALSE(std::regex_search(page->body, fetches));
  // The one address on it is the SVG namespace, which names and is never fetched.
  std::string rest = page->body;
  rest = std::regex_replace(rest, std::regex("http://www\\.w3\\.org/2000/svg"), "");
  EXPECT_EQ(rest.find("http:"), std::string::npos);
  EXPECT_EQ(rest.find("https:"), std::string::npos);
}

TEST(WebViewTest, ListsSessionsNewestFirstInPages) {
  SessionStore store;
  for (int device = 1; device <= 250; ++device)
    AddSession(store, device);

  // Without a limit a page holds 100 sessions, so the first runs from device 250 down to 151.
  const Json first = GetJson(store, "/api/sessions");
  EXPECT_EQ(first["total"], 250);
  ASSERT_EQ(first["sessions"].size(), 100u);
  EXPECT_EQ(first["sessions"][0]["device"], "250");
  EXPECT_EQ(first["sessions"][99]["device"], "151");

  // 50 of the 250 sessions are left after offset 200; a short last page is no error.
  const Json last = GetJson(store, "/api/sessions?offset=200&limit=100");
  ASSERT_EQ(last["sessions"].size(), 50u);
  EXPECT_EQ(last["sessions"][49]["device"], "1");
  EXPECT_EQ(GetJson(store, "/api/sessions?limit=100000")["sessions"].size(), 250u);

  // A filter on what identifies a session, case aside.
  const Json some = GetJson(store, "/api/sessions?q=10.0.0.24");
  EXPECT_EQ(some["total"], 11);  // 24 and 240 to 249
  // total counts the sessions that match the filter, all those in the store.
  EXPECT_EQ(some["all"], 250);
  EXPECT_EQ(GetJson(store, "/api/sessions?q=APP")["total"], 250);

  // Numbers have to be whole and not negative: a sign, letters, an empty id and an exponent are
  // each refused with 400.
  for (const char* bad : {"/api/sessions?offset=-1", "/api/sessions?limit=x",
                          "/api/session?id=", "/api/session?id=1&offset=1e3"}) {
    GetJson(store, bad, 400);
  }
  // A well-formed id that names no session gets 404 as JSON, while an unknown path gets no answer
  // at all.
  GetJson(store, "/api/session?id=999", 404);
  EXPECT_FALSE(Get(store, "/favicon.ico"));
}

// A session of 10,000 records comes in pages of bounded size that together hold every item once.
TEST(WebViewTest, PagesALongTimelineAndSaysHowMuchMoreThereIs) {
  std::string records;
  for (int n = 0; n < 2500; ++n) {
    // Takes four ids per step, the action and its three phases: 2 to 5, then 6 to 9, up to 10001.
    // That stays clear of 99999, the wide action below.
    const int action = 2 + n * 4;
    for (int k = 1; k <= 3; ++k) {
      records += "&et=1&it=1&na=Phase&ca=" + std::to_string(action + k) +
                 "&pa=" + std::to_string(action) + "&s0=" + std::to_string(action * 10 + k) +
                 "&t0=0&s1=1&t1=100";
    }
    records += "&et=1&it=1&na=Step&ca=" + std::to_string(action) +
               "&pa=0&s0=" + std::to_string(action * 10) + "&t0=" + std::to_string(n * 400) +
               "&s1=1&t1=300";
  }
  // One action with more children than a page shows of one group.
  for (int k = 0; k < 1000; ++k)
    records += "&et=11&it=1&na=v&pa=99999&s0=1&t0=1&vl=" + std::to_string(k);
  records += "&et=1&it=1&na=Wide&ca=99999&pa=0&s0=1&t0=5&s1=2&t1=5";

  SessionStore store;
  AddSession(store, 1, records);
  std::size_t offset = 0;
  std::size_t groups = 0;
  std::size_t rows = 0;
  std::size_t hidden = 0;
  for (int pages = 0;; ++pages) {
    // Ends the loop if a page ever comes back empty, as the offset would then stop moving.
    ASSERT_LT(pages, 100);
    const Json page = GetJson(store, "/api/session?id=1&offset=" + std::to_string(offset));
    EXPECT_EQ(page["groups"], 2502);  // the session start, the wide action, 2,500 steps
    // 2500 steps of four records, 1000 values, the wide action and the session start: 10000 + 1000
    // + 1 + 1.
    EXPECT_EQ(page["records"], 11002);
    std::size_t page_rows = 0;
    for (const Json& group : page["page"]) {
      page_rows += group["rows"].size();
      // hidden is the number of a group's rows left off the page; without it the totals below
      // could not reach the number of records.
      hidden += group["hidden"].get<std::size_t>();
    }
    EXPECT_LE(page["page"].size(), 100u);
    EXPECT_LE(page_rows, 900u);
    groups += page["page"].size();
    rows += page_rows;
    // The offset counts groups and not rows, so the next page starts at the first group not yet
    // seen.
    offset += page["page"].size();
    EXPECT_EQ(page["more"], 2502 - offset);
    if (page["more"] == 0) break;
  }
  EXPECT_EQ(groups, 2502u);
  EXPECT_EQ(rows + hidden, 11002u);
  EXPECT_GT(hidden, 0u);
}

TEST(WebViewTest, DescribesEachKindOfRecordAndKeepsTheJsonValid) {
  SessionStore store;
  // %FF and %FE are never valid in UTF-8, which JSON requires. The record with et=77 is of a type
  // the view has no kind for.
  AddSession(store, 1,
             "&et=1&it=1&na=Bad %FF%FE name&ca=1&pa=0&s0=2&t0=100&s1=3&t1=50"
             "&et=30&it=1&na=http://vda/ica&pa=1&s0=4&t0=60&s1=5&t1=45&bs=10&br=20&rc=200"
             "&et=42&it=1&na=oops&pa=0&s0=6&t0=70&ev=Cause&rs=why&tt=c"
             "&et=60&it=1&na=jdoe&pa=0&s0=7&t0=80&et=77&zz=1&et=19&it=1&pa=0&s0=8&t0=90");
  const Json page = GetJson(store, "/api/session?id=1");
  EXPECT_EQ(page["user"], "jdoe");
  EXPECT_EQ(page["end"], 90);
  std::vector<std::string> kinds;
  for (const Json& group : page["page"]) {
    for (const Json& row : group["rows"])
      kinds.push_back(row["kind"]);
  }
  // The unknown type still gets a row, as "record", so the seven records give seven kinds.
  EXPECT_THAT(kinds, ::testing::UnorderedElementsAre("start", "action", "request", "error", "user",
                                                     "record", "end"));
  const std::string body = Get(store, "/api/session?id=1")->body;
  // Each of the two bad bytes is replaced by U+FFFD, and the text around them is kept.
  EXPECT_THAT(body, HasSubstr("\"name\":\"Bad \xEF\xBF\xBD\xEF\xBF\xBD name\""));
  EXPECT_THAT(body, HasSubstr(R"("code":"200","sent":"10","received":"20")"));
  EXPECT_THAT(body, HasSubstr(R"("cause":"Cause","reason":"why")"));
  // A record of unknown type shows its fields as name and value pairs in the order they arrived.
  EXPECT_THAT(body, HasSubstr(R"("fields":[["et","77"],["zz","1"]])"));
}

// Sessions found by what names them as Citrix sessions, within a range of start times, and
// sorted by start, logon or slowest launch.
TEST(WebViewTest, FindsAndSortsSessionsByTheirFacts) {
  SessionStore store;
  // A logon or launch of 0 means the record is left out, so carol has neither. One host is in
  // capitals to test the filter with case aside.
  const struct {
    const char* user;
    const char* application;
    const char* host;
    int start;
    int logon;
    int launch;
  } sessions[] = {
      {"alice", "Notepad", "vda01", 1000, 7000, 3000},
      {"bob", "Word", "vda02", 3000, 9000, 1000},
      {"carol", "Paint", "VDA03", 2000, 0, 0},
  };
  for (std::size_t i = 0; i < std::size(sessions); ++i) {
    const auto& s = sessions[i];
    // SessionID is 40 plus the index, so a search for 42 finds carol by that value alone.
    std::string records = std::string("&et=60&it=1&na=") + s.user + "&pa=0&s0=1&t0=0" +
                          "&et=11&it=1&na=Hostname&pa=1&s0=2&t0=0&vl=" + s.host +
                          "&et=11&it=1&na=SessionID&pa=1&s0=3&t0=0&vl=" + std::to_string(40 + i) +
                          "&et=11&it=1&na=ApplicationName&pa=2&s0=4&t0=0&vl=" + s.application;
    if (s.logon > 0) {
      records +=
          "&et=1&it=1&na=Citrix login&ca=1&pa=0&s0=5&t0=0&s1=6&t1=" + std::to_string(s.logon);
    }
    if (s.launch > 0) {
      records += std::string("&et=1&it=1&na=Client Startup - ") + s.application +
                 "&ca=2&pa=0&s0=7&t0=0&s1=8&t1=" + std::to_string(s.launch);
    }
    store.Add(BeaconChunk::Parse("ap=app&vi=" + std::to_string(i) +
                                 "&sn=1&tv=" + std::to_string(s.start) + records),
              "", 0);
  }
  const auto users = [&](const std::string& target) {
    std::vector<std::string> found;
    const Json list = GetJson(store, target);
    for (const Json& s : list["sessions"])
      found.push_back(s["user"]);
    return found;
  };
  using ::testing::ElementsAre;
  // Newest first goes by start time here, 3000, 2000 and 1000, and not by the order in which the
  // sessions were added.
  EXPECT_THAT(users("/api/sessions"), ElementsAre("bob", "carol", "alice"));
  // Slowest first, with the session that has no such measurement at the end.
  EXPECT_THAT(users("/api/sessions?sort=logon"), ElementsAre("bob", "alice", "carol"));
  EXPECT_THAT(users("/api/sessions?sort=launch"), ElementsAre("alice", "bob", "carol"));
  EXPECT_THAT(users("/api/sessions?q=ALICE"), ElementsAre("alice"));
  EXPECT_THAT(users("/api/sessions?q=word"), ElementsAre("bob"));
  EXPECT_THAT(users("/api/sessions?q=vda0"), ElementsAre("bob", "carol", "alice"));
  EXPECT_THAT(users("/api/sessions?q=42"), ElementsAre("carol"));
  // The upper end is included: bob starts at exactly 3000. Alice, at 1000, falls below the lower
  // one.
  EXPECT_THAT(users("/api/sessions?from=1500&to=3000"), ElementsAre("bob", "carol"));
  // The text filter and the range both have to hold, and of the three only carol starts between
  // 1500 and 2500.
  EXPECT_THAT(users("/api/sessions?q=VDA&from=1500&to=2500"), ElementsAre("carol"));
  const Json alice = GetJson(store, "/api/sessions?q=alice")["sessions"][0];
  EXPECT_EQ(alice["host"], "vda01");
  EXPECT_EQ(alice["citrixSession"], "40");
  EXPECT_EQ(alice["applications"], Json::array({"Notepad"}));
  EXPECT_EQ(alice["logon"]["duration"], 7000);
  EXPECT_EQ(alice["launches"], 1);
  EXPECT_EQ(alice["slowestLaunch"], 3000);
  // An unknown sort key or format and a time that is not a whole number are refused, not replaced
  // by a default.
  for (const char* bad : {"/api/sessions?sort=name", "/api/sessions?from=yesterday",
                          "/api/figures?to=1.5", "/api/export?format=xml"}) {
    GetJson(store, bad, 400);
  }
  // The figures take the same filter as the list.
  EXPECT_EQ(GetJson(store, "/api/figures?q=vda02")["sessions"], 1);
  const auto csv = Get(store, "/api/export?format=csv&sort=logon");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->content_type, "text/csv; charset=utf-8");
  EXPECT_THAT(csv->headers, ::testing::Contains(::testing::Pair(
                                "Content-Disposition", "attachment; filename=\"sessions.csv\"")));
  // The header and three rows, each with its own line end.
  EXPECT_EQ(std::count(csv->body.begin(), csv->body.end(), '\n'), 4);
}

// The overview spans the whole session however long it is: each item while they are few, else
// slices of its span that together hold every item.
TEST(WebViewTest, TheOverviewCoversTheWholeSession) {
  for (const int actions : {3, 2000}) {
    SCOPED_TRACE(actions);
    SessionStore store;
    AddSession(store, 1, Steps(actions));
    const Json page = GetJson(store, "/api/session?id=1");
    const Json& overview = page["overview"];
    EXPECT_EQ(overview["from"], 0);
    // The end of the last action: for 3 actions 2 * 1000 + 300, or 2300.
    EXPECT_EQ(overview["to"], (actions - 1) * 1000 + 300);
    std::size_t items = 0;
    // The answer has either a mark per item or buckets. The test accepts both forms and holds each
    // to the same number of items.
    if (overview.contains("marks")) {
      items = overview["marks"].size();
      EXPECT_EQ(overview["marks"].back()["start"], (actions - 1) * 1000);
    } else {
      int64_t last_slice = 0;
      for (const Json& bucket : overview["buckets"]) {
        items += bucket["actions"].get<std::size_t>() + bucket["moments"].get<std::size_t>();
        last_slice = bucket["slice"];
      }
      // Slices count from 0, so the bucket of the last action must be the final slice.
      EXPECT_EQ(last_slice, overview["slices"].get<int64_t>() - 1);
    }
    EXPECT_EQ(items, static_cast<std::size_t>(actions) + 1);  // and the session start
  }
}

// A long timeline comes newest first unless asked otherwise; each group keeps its key (its
// first record) and its place in time, so that the page can tell what is new.
TEST(WebViewTest, ALongTimelineComesNewestFirst) {
  SessionStore store;
  AddSession(store, 1, Steps(150));
  const Json newest = GetJson(store, "/api/session?id=1");
  EXPECT_EQ(newest["order"], "newest");
  // 150 steps and the session start make 151 groups, numbered from the oldest at 0. Index and key
  // agree here because each group is one record.
  EXPECT_EQ(newest["page"][0]["index"], 150);
  EXPECT_EQ(newest["page"][0]["key"], 150);
  EXPECT_EQ(newest["more"], 51);
  // Counted from the oldest, groups 100 to 150 are left, and the index stays the place in time
  // whichever order is asked for.
  const Json oldest = GetJson(store, "/api/session?id=1&order=oldest&offset=100");
  EXPECT_EQ(oldest["order"], "oldest");
  EXPECT_EQ(oldest["page"][0]["index"], 100);
  EXPECT_EQ(oldest["page"].size(), 51u);
  GetJson(store, "/api/session?id=1&order=sideways", 400);
}

// Launch phases known only by their durations say so, a phase longer than its launch is
// flagged, and every card of a session is drawn on the scale of its longest.
TEST(WebViewTest, SaysHowPhasesArePlacedAndFlagsThoseLongerThanTheirLaunch) {
  SessionStore store;
  AddSession(store, 1,
             "&et=1&it=1&na=TRWD&ca=2&pa=1&s0=2&t0=500&s1=3&t1=1400"
             "&et=1&it=1&na=LPWD&ca=3&pa=1&s0=4&t0=500&s1=5&t1=600"
             "&et=1&it=1&na=Client Startup - Demo&ca=1&pa=0&s0=1&t0=500&s1=6&t1=1200"
             "&et=1&it=1&na=Profile Load&ca=5&pa=4&s0=8&t0=9000&s1=9&t1=2000"
             "&et=1&it=1&na=Group Policy&ca=6&pa=4&s0=10&t0=9000&s1=11&t1=5000"
             "&et=1&it=1&na=Citrix login&ca=4&pa=0&s0=7&t0=9000&s1=12&t1=7000");
  const Json page = GetJson(store, "/api/session?id=1");
  // The longest action is the logon with 7000 ms.
  EXPECT_EQ(page["scale"], 7000);
  // Keyed by name so that the checks need not know the order of the groups; rows without a name
  // share the empty key.
  std::map<std::string, Json> rows;
  for (const Json& group : page["page"]) {
    for (const Json& row : group["rows"])
      rows[row.value("name", "")] = row;
  }
  // 1400 + 600 does not match the launch's 1200, so its phases are placed at the parent's start;
  // TRWD, at 1400, is also longer than the launch.
  EXPECT_EQ(rows["TRWD"]["placed"], "parent");
  EXPECT_EQ(rows["TRWD"]["longer"], true);
  EXPECT_FALSE(rows["LPWD"].contains("longer"));
  // 2000 + 5000 equals the logon's 7000, so these phases follow one another.
  EXPECT_EQ(rows["Group Policy"]["placed"], "chained");
  // Where a flag does not apply the key is absent, not false or null.
  EXPECT_FALSE(rows["Citrix login"].contains("placed"));
}

TEST(WebViewTest, TheSummaryJoinsTheCollectorsCountsToTheStores) {
  SessionStore store;
  AddSession(store, 1);
  const Json summary = GetJson(store, "/api/summary");
  // This number comes from the JSON that Get passes in, the two below from the store.
  EXPECT_EQ(summary["beacons"], 3);
  EXPECT_EQ(summary["kept"]["sessions"], 1);
  EXPECT_EQ(summary["kept"]["records"], 1);
  const auto version = summary["version"];
  AddSession(store, 2);
  // The version has to differ once another beacon is added; its form is left open.
  EXPECT_NE(GetJson(store, "/api/summary")["version"], version);
}

}  // namespace
}  // namespace vantrel::collector
