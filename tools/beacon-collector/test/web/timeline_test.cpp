/*
 * Checks where BuildTimeline places the records of a session: in which group, at what depth, and
 * with what start and duration. The first test turns the rows into short strings and compares them
 * in order, over cases that differ in how a start can be derived. The second looks at record
 * indexes instead, to show that no record is lost or drawn twice when the parents make no proper
 * tree.
 */
#include "web/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vantrel::collector {
namespace {

using ::testing::ElementsAreArray;

// Starts in the timeline count from the session's start, so the value of tv does not show in the
// expected rows.
const char kPrefix[] = "ap=a&vi=1&sn=1&tv=1000000";

// The offset is the moment the action was recorded, not its start. With nothing better to go by
// the start is offset less duration: 5000 and 1200 give 3800.
std::string Action(const std::string& name, int id, int parent, int sequence, int offset,
                   int duration) {
  return "&et=1&it=1&na=" + name + "&ca=" + std::to_string(id) + "&pa=" + std::to_string(parent) +
         "&s0=" + std::to_string(sequence) + "&t0=" + std::to_string(offset) +
         "&s1=" + std::to_string(sequence + 100) + "&t1=" + std::to_string(duration);
}

// A moment without duration. Its offset can give the start of the action it belongs to, even when
// that action was recorded much later.
std::string Value(const std::string& name, int parent, int sequence, int offset) {
  return "&et=11&it=1&na=" + name + "&pa=" + std::to_string(parent) +
         "&s0=" + std::to_string(sequence) + "&t0=" + std::to_string(offset) + "&vl=x";
}

// Every row as "name depth start+duration", group by group.
std::vector<std::string> Rows(const std::string& records) {
  SessionStore store;
  const StoredSession& session = *store.Add(BeaconChunk::Parse(kPrefix + records), "", 0).session;
  std::vector<std::string> rows;
  for (const TimelineGroup& group : BuildTimeline(session)) {
    for (const TimelineRow& row : group.rows) {
      // A row holds an index into session.records and not a copy. Records of type 18 and 19 are
      // given fixed labels, since the test data has no na for them.
      const StoredRecord& record = session.records[row.record];
      const std::string name = record.event_type == 18   ? "start"
                               : record.event_type == 19 ? "end"
                                                         : record.Get("na");
      rows.push_back(name + " " + std::to_string(row.depth) + " " + std::to_string(row.start) +
                     "+" + std::to_string(row.duration));
    }
  }
  return rows;
}

// Action records name the moment they were made, not their start; the agent records the Citrix
// actions well after the times Citrix measured, as in these records (offsets near 120,000 ms for
// actions that began at 0 and 10,000).
TEST(TimelineTest, PlacesActionsWhereTheyHappened) {
  // In the first case UserName at 0 gives the logon its start, and 2000 + 3000 + 1500 + 500 equals
  // its 7000, so each phase starts where the last ended. In the second, 3 * 333 is 999 against
  // 1001; a gap of 2 over three phases is still taken as adding up. In the third, 500 + 600 + 1400
  // is 2500 against 3000, so the phases start with the launch. Values arrive first but come last,
  // as children follow their sequence number.
  const struct {
    const char* name;
    std::string records;
    std::vector<std::string> rows;
  } cases[] = {
      {"a logon's phases follow one another, as their durations add up to the logon's",
       Value("UserName", 1, 7, 0) + Action("Profile Load", 2, 1, 2, 120481, 2000) +
           Action("Group Policy", 3, 1, 3, 120481, 3000) +
           Action("User Init", 4, 1, 4, 120481, 1500) +
           Action("Logon Script", 5, 1, 5, 120481, 500) +
           Action("Citrix login", 1, 0, 1, 120482, 7000),
       {"Citrix login 0 0+7000", "Profile Load 1 0+2000", "Group Policy 1 2000+3000",
        "User Init 1 5000+1500", "Logon Script 1 6500+500", "UserName 1 0+0"}},
      {"durations truncated to whole milliseconds still add up within one per phase",
       Value("v", 1, 9, 50) + Action("A", 2, 1, 2, 9000, 333) + Action("B", 3, 1, 3, 9000, 333) +
           Action("C", 4, 1, 4, 9000, 333) + Action("All", 1, 0, 1, 9000, 1001),
       {"All 0 50+1001", "A 1 50+333", "B 1 383+333", "C 1 716+333", "v 1 50+0"}},
      {"a launch's phases all start with the launch, as they do not add up to it",
       Value("ApplicationName", 6, 9, 10000) + Action("IFDCD", 7, 6, 2, 125167, 500) +
           Action("LPWD", 8, 6, 3, 125167, 600) + Action("TRWD", 9, 6, 4, 125167, 1400) +
           Action("Client Startup - Notepad", 6, 0, 1, 125170, 3000),
       {"Client Startup - Notepad 0 10000+3000", "IFDCD 1 10000+500", "LPWD 1 10000+600",
        "TRWD 1 10000+1400", "ApplicationName 1 10000+0"}},
      {"an action without moments of its own was made when it was left",
       Action("Left now", 1, 0, 1, 5000, 1200),
       {"Left now 0 3800+1200"}},
      {"a web request starts at its own offset; a phase with moments starts at them",
       "&et=30&it=1&na=http://vda/ica&pa=1&s0=3&t0=20000&s1=4&t1=45" +
           Value("Hostname", 2, 6, 20010) + Action("Inner", 2, 1, 5, 30000, 10) +
           Action("ICA Latency", 1, 0, 2, 145154, 45),
       {"ICA Latency 0 20000+45", "http://vda/ica 1 20000+45", "Inner 1 20010+10",
        "Hostname 2 20010+0"}},
      {"groups come in the order they happened, moments of the session among them",
       "&et=18&it=1&pa=0&s0=1&t0=0&et=60&it=1&na=jdoe&pa=0&s0=3&t0=4000"
       "&et=19&it=1&pa=0&s0=9&t0=90000" +
           Value("v", 2, 8, 8000) + Action("Late", 2, 0, 2, 99000, 100) +
           Action("Early", 5, 0, 4, 2100, 100),
       {"start 0 0+0", "Early 0 2000+100", "jdoe 0 4000+0", "Late 0 8000+100", "v 1 8000+0",
        "end 0 90000+0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Rows(c.records), ElementsAreArray(c.rows));
  }
}

// However the records name their parents, each kept record is drawn once: parents that form a
// cycle, parents that never arrived, and nesting deeper than is drawn.
TEST(TimelineTest, EveryRecordLandsInOneGroupOnce) {
  std::string records;
  // The parents run 1 to 2, 2 to 3, 3 to 4 and 4 back to 1, so none of the four leads to the top
  // level.
  for (int id = 1; id <= 4; ++id)
    records += Action("Cycle", id, id % 4 + 1, id, 100, 10);
  records += Action("Orphan", 10, 77, 10, 100, 10) + Action("Self", 11, 11, 11, 100, 10);
  // A chain from the top level, five longer than the depth that is drawn, so exactly five records
  // end up in too_deep.
  for (int id = 20; id < 20 + kMaxTimelineDepth + 5; ++id)
    records += Action("Deep", id, id == 20 ? 0 : id - 1, id, 1000, 1);

  SessionStore store;
  const StoredSession& session = *store.Add(BeaconChunk::Parse(kPrefix + records), "", 0).session;
  const std::vector<TimelineGroup> groups = BuildTimeline(session);
  // One counter per record, indexed as row.record is.
  std::vector<int> seen(session.records.size(), 0);
  std::size_t too_deep = 0;
  for (const TimelineGroup& group : groups) {
    for (const TimelineRow& row : group.rows) {
      ++seen[row.record];
      EXPECT_LT(row.depth, kMaxTimelineDepth);
    }
    too_deep += group.too_deep;
  }
  const auto drawn = static_cast<std::size_t>(std::count(seen.begin(), seen.end(), 1));
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; }), 0);
  // Records drawn once and records counted as too deep must make up the whole session; one missing
  // from both would show here.
  EXPECT_EQ(drawn + too_deep, session.records.size());
  EXPECT_EQ(too_deep, 5u);
}

}  // namespace
}  // namespace vantrel::collector
