#include "store/session_facts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/session_store.h"

namespace vantrel::collector {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

const char kPrefix[] = "ap=a&vi=1&sn=1&tv=1000000&ip=10.0.0.1";

const StoredSession& Session(SessionStore& store, const std::string& records) {
  return *store.Add(BeaconChunk::Parse(kPrefix + records), "", 0).session;
}

// The records a Citrix session brings, as the agent writes them: what names it is read from its
// values and user identification, whichever comes last.
TEST(SessionFactsTest, NamesTheSessionFromItsValues) {
  SessionStore store;
  const SessionFacts& f = Session(store,
                                  "&et=11&it=1&na=UserName&pa=1&s0=2&t0=0&vl=alice"
                                  "&et=11&it=1&na=ClientMachineName&pa=1&s0=3&t0=0&vl=LAPTOP-7"
                                  "&et=11&it=1&na=Hostname&pa=1&s0=4&t0=0&vl=vda01"
                                  "&et=11&it=1&na=SessionID&pa=6&s0=5&t0=0&vl=5"
                                  "&et=60&it=1&na=alice%40corp&pa=0&s0=6&t0=0"
                                  "&et=60&it=1&pa=0&s0=7&t0=0"
                                  "&et=11&it=1&na=ClientMachineName&pa=1&s0=8&t0=0&vl=")
                              .facts;
  EXPECT_EQ(f.user, "alice@corp");  // an empty identification or value changes nothing
  EXPECT_EQ(f.client_name, "LAPTOP-7");
  EXPECT_EQ(f.host, "vda01");
  EXPECT_EQ(f.citrix_session, "5");
}

// The phases of a logon arrive before it (children are left first), or after it; phases of an
// action that is no logon are not taken for one.
TEST(SessionFactsTest, TakesALogonWithItsPhasesWhicheverComesFirst) {
  SessionStore store;
  const SessionFacts& f = Session(store,
                                  "&et=1&it=1&na=Profile Load&ca=2&pa=1&s0=3&t0=9&s1=4&t1=2000"
                                  "&et=1&it=1&na=Group Policy&ca=3&pa=1&s0=5&t0=9&s1=6&t1=3000"
                                  "&et=1&it=1&na=Citrix login&ca=1&pa=0&s0=2&t0=9&s1=7&t1=7000"
                                  "&et=1&it=1&na=Logon Script&ca=5&pa=1&s0=8&t0=9&s1=9&t1=500"
                                  "&et=1&it=1&na=User Init&ca=9&pa=8&s0=10&t0=9&s1=11&t1=99"
                                  "&et=1&it=1&na=Citrix login&ca=20&pa=0&s0=12&t0=99&s1=13&t1=4000")
                              .facts;
  ASSERT_EQ(f.logons.size(), 2u);
  EXPECT_EQ(f.logons[0].duration, 7000);
  EXPECT_THAT(f.logons[0].phases,
              ElementsAre(Optional(2000), Optional(3000), std::nullopt, Optional(500)));
  EXPECT_EQ(f.logons[1].duration, 4000);
  EXPECT_THAT(f.logons[1].phases,
              ElementsAre(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(f.FirstLogon(), &f.logons[0]);
}

TEST(SessionFactsTest, TakesLaunchesTheirApplicationsAndRoundTrips) {
  SessionStore store;
  std::string records =
      "&et=11&it=1&na=ApplicationName&pa=2&s0=1&t0=0&vl=Notepad"
      "&et=1&it=1&na=Client Startup - Notepad&ca=2&pa=0&s0=2&t0=10&s1=3&t1=3000"
      "&et=1&it=1&na=Client Startup - Paint&ca=3&pa=0&s0=4&t0=10&s1=5&t1=1200"
      "&et=1&it=1&na=Client Startup - &ca=4&pa=0&s0=6&t0=10&s1=7&t1=99"
      "&et=1&it=1&na=SSSD - Server Startup&ca=5&pa=0&s0=8&t0=10&s1=9&t1=2500"
      "&et=30&it=1&na=http://vda01:9001/ica_latency&pa=6&s0=10&t0=20000&s1=11&t1=45"
      "&et=30&it=1&na=http://vda01:9001/network_latency&pa=7&s0=12&t0=20000&s1=13&t1=20"
      "&et=30&it=1&na=http://example/other&pa=7&s0=14&t0=20000&s1=15&t1=999";
  for (int i = 0; i < 20; ++i) {
    records += "&et=11&it=1&na=ApplicationName&pa=9&s0=1&t0=0&vl=App " + std::to_string(i);
  }
  records += "&et=1&it=1&na=Client Startup - App 19&ca=8&pa=0&s0=2&t0=10&s1=3&t1=5";
  const SessionFacts& f = Session(store, records).facts;
  ASSERT_EQ(f.applications.size(), SessionFacts::kMaxApplications);
  EXPECT_EQ(f.applications[0], "Notepad");
  EXPECT_EQ(f.applications[1], "Paint");
  EXPECT_TRUE(f.more_applications);
  ASSERT_EQ(f.launches.size(), 3u);  // neither the nameless one nor the server's side
  EXPECT_EQ(f.launches[0].application, 0u);
  EXPECT_EQ(f.launches[1].application, 1u);
  EXPECT_EQ(f.launches[2].application, Launch::kOtherApplication);
  EXPECT_THAT(f.SlowestLaunch(), Optional(3000));
  ASSERT_EQ(f.ica.size(), 1u);
  EXPECT_EQ(f.ica[0].offset, 20000);
  EXPECT_EQ(f.ica[0].duration, 45);
  ASSERT_EQ(f.network.size(), 1u);
  EXPECT_EQ(f.network[0].duration, 20);
}

// The facts are counted in the bound like the records: a session of round trips alone (each
// record small, its fact growing the session by blocks) never takes the store past it.
TEST(SessionFactsTest, CountInTheBoundOfMemory) {
  SessionStore store(64 << 10);
  for (int beacon = 0; beacon < 40; ++beacon) {
    std::string records;
    for (int i = 0; i < 50; ++i) {
      records += "&et=30&it=1&na=http://h:9001/ica_latency&pa=1&s0=1&t0=" +
                 std::to_string(beacon * 50 + i) + "&s1=2&t1=45";
    }
    store.Add(BeaconChunk::Parse(kPrefix + records), "", 0);
    const SessionStore::Counts counts = store.counts();
    ASSERT_LE(counts.bytes, counts.max_bytes) << "after beacon " << beacon;
  }
  const StoredSession* session = store.Find(1);
  ASSERT_NE(session, nullptr);
  EXPECT_GT(store.counts().not_kept, 0u);
  EXPECT_EQ(session->facts.ica.size(), session->records.size());
  EXPECT_GE(session->facts_bytes, session->facts.ica.capacity() * sizeof(RoundTrip));
}

}  // namespace
}  // namespace vantrel::collector
