#include "store/session_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel::collector {
namespace {

using ::testing::ElementsAre;

BeaconChunk Beacon(int device, int records, std::size_t value_bytes = 10) {
  std::string text = "ap=a&vi=" + std::to_string(device) + "&sn=1&tv=0&ip=10.0.0.1";
  for (int i = 0; i < records; ++i) {
    text += "&et=11&it=1&na=v&pa=0&s0=" + std::to_string(i) +
            "&t0=0&vl=" + std::string(value_bytes, 'x');
  }
  return BeaconChunk::Parse(text);
}

std::vector<std::string> Devices(const SessionStore& store) {
  std::vector<std::string> devices;
  store.Newest(0, 1000, nullptr, [&](const StoredSession& s) { devices.push_back(s.device); });
  return devices;
}

// The bytes the store counts for one session of `records` records, measured on a store of its
// own.
std::size_t BytesOf(int records, std::size_t value_bytes = 10) {
  SessionStore store;
  store.Add(Beacon(0, records, value_bytes), "", 0);
  return store.counts().bytes;
}

TEST(SessionStoreTest, ForgetsTheSessionsLongestWithoutABeaconFirst) {
  const std::size_t one = BytesOf(10);
  SessionStore store(4 * one);
  for (int device = 1; device <= 4; ++device)
    store.Add(Beacon(device, 10), "", 0);
  EXPECT_EQ(store.counts().evicted_sessions, 0u);
  store.Add(Beacon(1, 0), "", 0);  // a beacon without records still counts as activity

  const SessionStore::Added added = store.Add(Beacon(5, 10), "", 0);
  EXPECT_EQ(added.evicted_sessions, 1u);
  EXPECT_THAT(Devices(store), ElementsAre("5", "4", "3", "1"));  // 2 had waited longest

  const SessionStore::Counts counts = store.counts();
  EXPECT_LE(counts.bytes, counts.max_bytes);
  EXPECT_EQ(counts.sessions, 4u);
  EXPECT_EQ(counts.records, 40u);
  EXPECT_EQ(counts.evicted_sessions, 1u);
  EXPECT_EQ(counts.evicted_records, 10u);
  EXPECT_EQ(counts.not_kept, 0u);
}

// What is forgotten is taken off the count exactly: once all the others have gone, the count is
// what the one session left takes alone.
TEST(SessionStoreTest, CountsWhatItKeepsExactlyThroughEvictions) {
  const std::size_t big = BytesOf(200, 100);
  SessionStore store(big + BytesOf(1));
  for (int device = 1; device <= 50; ++device)
    store.Add(Beacon(device, 3, 1 + device % 7), "", 0);
  EXPECT_GT(store.counts().evicted_sessions, 0u);
  store.Add(Beacon(99, 200, 100), "", 0);
  EXPECT_LE(store.counts().bytes, store.counts().max_bytes);
  ASSERT_THAT(Devices(store), ElementsAre("99"));
  EXPECT_EQ(store.counts().bytes, big);
}

// A session alone larger than the bound keeps what fits and counts the rest; so does one past
// the most records a session may have.
TEST(SessionStoreTest, RecordsThatDoNotFitAreCountedAsNotKept) {
  const struct {
    const char* name;
    std::size_t max_bytes;
    int records;
    std::size_t kept;
  } cases[] = {
      {"over the bound", BytesOf(10) + 50, 20, 10},
      {"over the records of a session", SessionStore::kDefaultMaxBytes,
       static_cast<int>(SessionStore::kMaxSessionRecords) + 5, SessionStore::kMaxSessionRecords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStore store(c.max_bytes);
    const SessionStore::Added added = store.Add(Beacon(1, c.records), "", 0);
    ASSERT_NE(added.session, nullptr);
    EXPECT_EQ(added.session->records.size(), c.kept);
    EXPECT_EQ(added.session->received, static_cast<std::size_t>(c.records));
    EXPECT_EQ(added.not_kept, c.records - c.kept);
    EXPECT_EQ(store.counts().not_kept, c.records - c.kept);
    EXPECT_LE(store.counts().bytes, c.max_bytes);
  }
}

TEST(SessionStoreTest, ASessionThatCannotFitAtAllIsNotKept) {
  SessionStore store(64);
  const SessionStore::Added added = store.Add(Beacon(1, 3), "", 0);
  EXPECT_EQ(added.session, nullptr);
  EXPECT_EQ(added.not_kept, 3u);
  EXPECT_EQ(store.counts().sessions, 0u);
  EXPECT_EQ(store.counts().bytes, 0u);
}

// The text of every record is kept as it arrived, and so is what names the session.
TEST(SessionStoreTest, KeepsRecordsAsTheyArrived) {
  SessionStore store;
  const auto added = store.Add(
      BeaconChunk::Parse("ap=app&an=App&vi=7&sn=3&tv=1000&ip="
                         "&et=1&it=1&na=a%26b%3Dc%25d&ca=4&pa=0&s0=2&t0=900&s1=3&t1=500"
                         "&et=60&it=1&na=jdoe&pa=0&s0=5&t0=100&et=19&it=1&pa=0&s0=6&t0=2000"),
      "10.9.9.9", 1234);
  ASSERT_NE(added.session, nullptr);
  const StoredSession& s = *added.session;
  EXPECT_EQ(s.client_ip, "10.9.9.9");  // from the header, as the prefix has none
  EXPECT_EQ(s.app_name, "App");
  EXPECT_EQ(s.start_ms, 1000);
  EXPECT_EQ(s.last_beacon_ms, 1234);
  EXPECT_EQ(s.end_offset, 2000);
  EXPECT_EQ(s.facts.user, "jdoe");
  ASSERT_EQ(s.records.size(), 3u);
  EXPECT_EQ(s.records[0].Get("na"), "a&b=c%d");
  EXPECT_EQ(s.records[0].action_id, 4);
  EXPECT_EQ(s.records[0].offset, 900);
  EXPECT_EQ(s.records[0].duration, 500);
  EXPECT_EQ(s.actions.at(4), 0u);
  EXPECT_EQ(store.Find(s.id), &s);
}

}  // namespace
}  // namespace vantrel::collector
