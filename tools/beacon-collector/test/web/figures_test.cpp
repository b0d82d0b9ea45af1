/*
 * Checks the numbers drawn from a set of stored sessions: percentiles, lengths of time buckets,
 * the figures as JSON and the export with one row per session. The helpers parse beacons into a
 * SessionStore and gather pointers to its sessions, which go to Figures, SessionsCsv or
 * SessionsJson. Those pointers refer into the store, so it has to outlive them.
 */
#include "web/figures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel::collector {
namespace {

using ::testing::HasSubstr;
using ::testing::Optional;

TEST(FiguresTest, PercentilesByNearestRank) {
  std::vector<int64_t> ten;
  for (int i = 1; i <= 10; ++i)
    ten.push_back(i * 100);
  // The rank is the percentage of the count, rounded up: p95 of ten values is rank 9.5, so the
  // tenth, 1000, and p50 of {1, 9} is the first, 1. The answer is a value from the list and not a
  // mean; an empty list has none.
  const struct {
    std::vector<int64_t> values;
    int percent;
    std::optional<int64_t> want;
  } cases[] = {
      {{}, 50, std::nullopt}, {{7}, 50, 7},   {{7}, 95, 7},    {{1, 9}, 50, 1},
      {{1, 9}, 95, 9},        {ten, 50, 500}, {ten, 95, 1000}, {ten, 10, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percentile(c.values, c.percent), c.want)
        << c.values.size() << " values, p" << c.percent;
  }
}

TEST(FiguresTest, BucketsOfTimeAreRound) {
  // The span is divided by the count and rounded up to a round length, one second at least: 61,000
  // / 60 is 1017, so 2000. Beyond a day the lengths are whole days, so 90 days / 60, a day and a
  // half, gives two.
  const struct {
    int64_t span;
    int64_t count;
    int64_t want;
  } cases[] = {
      {0, 60, 1000},
      {59'000, 60, 1000},
      {61'000, 60, 2000},
      {3'600'000, 60, 60'000},
      {10 * 3'600'000, 60, 600'000},
      {30 * 86'400'000LL, 60, 43'200'000},
      {90 * 86'400'000LL, 60, 2 * 86'400'000LL},
      {std::numeric_limits<int64_t>::max(), 60, 153'722'867'299'200'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundBucket(c.span, c.count), c.want) << c.span;
}

// Dereferences the session that Add reports, so it must be one the store can keep. Records are
// empty or begin with "&".
StoredSession& Add(SessionStore& store, int device, const std::string& records) {
  return *store
              .Add(BeaconChunk::Parse("ap=a&vi=" + std::to_string(device) +
                                      "&sn=1&tv=1800000000000&ip=10.0.0.1" + records),
                   "", 0)
              .session;
}

std::vector<const StoredSession*> All(const SessionStore& store) {
  std::vector<const StoredSession*> sessions;
  store.Newest(0, 100, nullptr, [&](const StoredSession& s) { sessions.push_back(&s); });
  return sessions;
}

// Which logons are slow, which phase, which application, which host: per application and
// host the slowest first.
TEST(FiguresTest, AnswerWhatIsSlowAcrossSessions) {
  SessionStore store;
  for (int i = 0; i < 20; ++i) {
    const std::string host = i < 10 ? "vda01" : "vda02";
    Add(store, i,
        "&et=11&it=1&na=Hostname&pa=1&s0=1&t0=0&vl=" + host +
            "&et=1&it=1&na=Profile Load&ca=2&pa=1&s0=2&t0=0&s1=3&t1=" + std::to_string(i * 100) +
            "&et=1&it=1&na=Citrix login&ca=1&pa=0&s0=4&t0=0&s1=5&t1=" +
            std::to_string(1000 + i * 100) +
            "&et=1&it=1&na=Client Startup - Word&ca=6&pa=0&s0=6&t0=0&s1=7&t1=" +
            std::to_string(i < 10 ? 1000 : 5000) +
            "&et=1&it=1&na=Client Startup - Notepad&ca=8&pa=0&s0=8&t0=0&s1=9&t1=100" +
            "&et=30&it=1&na=http://h:9001/ica_latency&pa=10&s0=10&t0=" + std::to_string(i * 60000) +
            "&s1=11&t1=" + std::to_string(10 + i));
  }
  const nlohmann::json figures = Figures(All(store));
  EXPECT_EQ(figures["sessions"], 20);
  const nlohmann::json& logon = figures["logon"];
  EXPECT_EQ(logon["total"]["count"], 20);
  // The logons take 1000 to 2900 ms in steps of 100. Of twenty values p50 is the tenth, 1900, and
  // p95 the nineteenth, 2800.
  EXPECT_EQ(logon["total"]["p50"], 1900);
  EXPECT_EQ(logon["total"]["p95"], 2800);
  EXPECT_EQ(logon["phases"][0]["name"], "Profile Load");
  EXPECT_EQ(logon["phases"][0]["p95"], 1800);
  EXPECT_EQ(logon["phases"][1]["count"], 0);
  EXPECT_TRUE(logon["phases"][1]["p50"].is_null());

  const nlohmann::json& apps = figures["byApplication"];
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0]["name"], "Word");
  EXPECT_EQ(apps[0]["p50"], 1000);
  EXPECT_EQ(apps[0]["p95"], 5000);
  EXPECT_EQ(apps[1]["name"], "Notepad");
  const nlohmann::json& hosts = figures["byHost"];
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0]["name"], "vda02");
  // Ten sessions with two launches each, Word and Notepad. Ten launches take 100 ms and ten 5000,
  // so the nineteenth is 5000.
  EXPECT_EQ(hosts[0]["count"], 20);
  EXPECT_EQ(hosts[0]["p95"], 5000);

  // Twenty minutes of round trips, one a minute: buckets of a round length, each with its own.
  const nlohmann::json& ica = figures["icaRoundTrip"];
  // The points span 19 minutes, or 38 buckets of 30 seconds, yet only the 20 buckets that hold a
  // measurement are listed.
  EXPECT_EQ(ica["bucket"], 30000);
  ASSERT_EQ(ica["points"].size(), 20u);
  EXPECT_EQ(ica["points"][0]["time"], 1800000000000);
  EXPECT_EQ(ica["points"][19]["p50"], 29);
}

TEST(FiguresTest, ExportsOneRowPerSession) {
  SessionStore store;
  Add(store, 1,
      "&et=60&it=1&na=Smith, \"J\"&pa=0&s0=1&t0=0"
      "&et=1&it=1&na=Citrix login&ca=1&pa=0&s0=2&t0=0&s1=3&t1=7000"
      "&et=1&it=1&na=Client Startup - Notepad&ca=2&pa=0&s0=4&t0=0&s1=5&t1=3000"
      "&et=19&it=1&pa=0&s0=6&t0=60000");
  Add(store, 2, "");
  const std::string csv = SessionsCsv(All(store));
  EXPECT_THAT(csv, HasSubstr("start,end,user,applications,clientName,clientAddress,host,"
                             "citrixSession,logonMs,logons,launches,slowestLaunchMs,device,"
                             "sdkSession,agentApplication,records\r\n"));
  // The comma and quotes in the user's name force a quoted field with its quotes doubled. The end
  // is the start plus the 60000 ms of the et=19 record.
  EXPECT_THAT(csv, HasSubstr("2027-01-15T08:00:00.000Z,2027-01-15T08:01:00.000Z,"
                             "\"Smith, \"\"J\"\"\",Notepad,,10.0.0.1,,,7000,1,1,3000,1,1,a,4\r\n"));
  EXPECT_THAT(csv, HasSubstr("2027-01-15T08:00:00.000Z,,,,,10.0.0.1,,,,0,0,,2,1,a,0\r\n"));
  const nlohmann::json json = SessionsJson(All(store));
  ASSERT_EQ(json.size(), 2u);
  // All lists the newest first, so device 1, added first, is at index 1. Device 2 has no logon,
  // which is null here and blank in the CSV.
  EXPECT_EQ(json[1]["user"], "Smith, \"J\"");
  EXPECT_EQ(json[1]["logonMs"], 7000);
  EXPECT_TRUE(json[0]["logonMs"].is_null());
}

}  // namespace
}  // namespace vantrel::collector
