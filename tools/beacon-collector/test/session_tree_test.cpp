/*
 * Feeds hand-written beacon text through BeaconChunk::Parse into a SessionTree and checks the text
 * that Add returns. A tree remembers sessions and their actions between calls, so the order of the
 * Add calls matters within a test, while each test starts with its own tree. Record fields link
 * the output: pa names the ca of the enclosing action, 0 puts a record at the top level, and s0
 * orders siblings.
 */
#include "session_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel::collector {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Chunks with this prefix belong to one session, device 42 session 7. Its tv is 2020-06-01
// 12:00:00 UTC in milliseconds, the base to which each t0 is added.
const char kPrefix[] =
    "vv=3&ap=demoapp&an=Demo&vi=42&sn=7&ip=10.0.0.5&vs=1&tx=1591012860000&tv=1591012800000&mp=1";

std::string Chunk(const std::string& records) {
  // Joined without a separator, so records must begin with "&".
  return kPrefix + records;
}

TEST(SessionTreeTest, NestsChildrenUnderTheirActionInSequenceOrder) {
  SessionTree tree;
  // As a beacon carries them: events first, then actions in the order they were left.
  const std::string text = tree.Add(
      BeaconChunk::Parse(
          Chunk("&et=18&it=1&pa=0&s0=1&t0=0"
                "&et=11&it=1&na=ApplicationName&pa=1&s0=5&t0=0&vl=Notepad"
                "&et=30&it=1&na=http://vda01:9001/ica_latency&pa=6&s0=8&t0=0&s1=9&t1=45&bs=1200"
                "&br=5400&rc=200"
                "&et=1&it=1&na=IFDCD - ICA File Download (Client)&ca=2&pa=1&s0=3&t0=0&s1=4&t1=1200"
                "&et=1&it=1&na=Client Startup - Notepad&ca=1&pa=0&s0=2&t0=0&s1=6&t1=5000"
                "&et=1&it=1&na=ICA Latency Measurement&ca=6&pa=0&s0=7&t0=0&s1=10&t1=45")),
      "");
  // The download action (s0=3) prints before the value (s0=5), although the value came first in
  // the chunk. The web request has pa=6 and so lands under action #6.
  EXPECT_EQ(text,
            "new session device 42 session 7 · client 10.0.0.5 · app \"Demo\" (demoapp) · "
            "started 2020-06-01 12:00:00.000 UTC\n"
            "  ├─ session start  at 12:00:00.000 (+0 ms)\n"
            "  ├─ action \"Client Startup - Notepad\" #1  at 12:00:00.000 (+0 ms)  took 5000 ms\n"
            "  │  ├─ action \"IFDCD - ICA File Download (Client)\" #2  at 12:00:00.000 (+0 ms)  "
            "took 1200 ms\n"
            "  │  └─ value ApplicationName = \"Notepad\"\n"
            "  └─ action \"ICA Latency Measurement\" #6  at 12:00:00.000 (+0 ms)  took 45 ms\n"
            "     └─ web request http://vda01:9001/ica_latency  at 12:00:00.000 (+0 ms)  took "
            "45 ms  code 200  sent 1200 B  received 5400 B\n");
}

TEST(SessionTreeTest, ShowsEarlyChildrenAgainUnderTheirParentWhenItArrives) {
  SessionTree tree;
  // pa=1 names an action the tree has not seen, so the child is printed at once with a note.
  const std::string first =
      tree.Add(BeaconChunk::Parse(Chunk("&et=1&it=1&na=Child&ca=2&pa=1&s0=2&t0=0&s1=3&t1=10")), "");
  EXPECT_THAT(first, HasSubstr("action \"Child\" #2"));
  EXPECT_THAT(first, HasSubstr("(in action #1, not received yet)"));

  // Carries only the parent; the nested child in the output comes from what the tree kept.
  const std::string second = tree.Add(
      BeaconChunk::Parse(Chunk("&et=1&it=1&na=Parent&ca=1&pa=0&s0=1&t0=0&s1=4&t1=20")), "");
  EXPECT_THAT(second, HasSubstr("session device 42"));
  EXPECT_THAT(second, Not(HasSubstr("new session")));
  EXPECT_THAT(second, HasSubstr("  └─ action \"Parent\" #1"));
  EXPECT_THAT(second, HasSubstr("     └─ action \"Child\" #2"));
  EXPECT_THAT(second, Not(HasSubstr("not received yet")));
  EXPECT_EQ(tree.SessionCount(), 1u);
}

TEST(SessionTreeTest, KeepsSessionsApartAndTakesTheClientIpFromTheHeaderWhenThePrefixHasNone) {
  SessionTree tree;
  tree.Add(BeaconChunk::Parse(Chunk("&et=18&it=1&pa=0&s0=1&t0=0")), "");
  // Session number 7 is reused with device 43, so the device must count in telling sessions apart.
  // The empty ip lets the second argument supply the address.
  const std::string other = tree.Add(
      BeaconChunk::Parse("ap=demoapp&vi=43&sn=7&ip=&tv=1591012800000&et=60&it=1&na=jdoe&pa=0"
                         "&s0=2&t0=1500"),
      "10.9.9.9");
  EXPECT_THAT(other, HasSubstr("new session device 43 session 7 · client 10.9.9.9 · app demoapp"));
  // 1500 ms after the session's tv of 12:00:00.
  EXPECT_THAT(other, HasSubstr("└─ user \"jdoe\"  at 12:00:01.500 (+1500 ms)"));
  EXPECT_EQ(tree.SessionCount(), 2u);
}

TEST(SessionTreeTest, SurvivesActionsThatAreTheirOwnAncestors) {
  SessionTree tree;
  // A (ca=1) lies in action 2 and B (ca=2) in action 1, so following parents never reaches 0. Add
  // must still return and print A.
  const std::string text =
      tree.Add(BeaconChunk::Parse(Chunk("&et=1&it=1&na=A&ca=1&pa=2&s0=1&t0=0&s1=2&t1=1"
                                        "&et=1&it=1&na=B&ca=2&pa=1&s0=3&t0=0&s1=4&t1=1")),
               "");
  EXPECT_THAT(text, HasSubstr("action \"A\""));
}

}  // namespace
}  // namespace vantrel::collector
