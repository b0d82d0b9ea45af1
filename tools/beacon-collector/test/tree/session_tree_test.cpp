/*
 * Feeds hand-written beacon text to SessionTree and checks the text that Add returns. A test joins
 * a session prefix and record fragments, parses them with BeaconChunk::Parse and compares the
 * result as a whole, by substring or by number of lines. A tree remembers sessions between calls,
 * so the order of Add calls within a test is part of what it checks. The later tests hold the
 * output to limits on depth, lines, memory, time range and control characters.
 */
#include "tree/session_tree.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantrel::collector {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Fixes device 42 and session 7, so chunks added to one tree with this prefix belong to one
// session. Offsets count from tv, which prints as 2020-06-01 12:00:00.000 UTC. Records appended
// here must begin with "&".
const char kPrefix[] =
    "vv=3&ap=demoapp&an=Demo&vi=42&sn=7&ip=10.0.0.5&vs=1&tx=1591012860000&tv=1591012800000&mp=1";

std::string Chunk(const std::string& records) {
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
  // Siblings follow s0 and not arrival: under action #1 the child action has s0=3 and the value
  // s0=5, so the action comes first though the value arrived before it. The web request names its
  // parent by pa=6, an action that comes later in the chunk.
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
  const std::string first =
      tree.Add(BeaconChunk::Parse(Chunk("&et=1&it=1&na=Child&ca=2&pa=1&s0=2&t0=0&s1=3&t1=10")), "");
  EXPECT_THAT(first, HasSubstr("action \"Child\" #2"));
  // Action #1 is unknown at this point, so the child is printed with a note instead of being held
  // back.
  EXPECT_THAT(first, HasSubstr("(in action #1, not received yet)"));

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
  // The empty ip makes the second argument of Add the client address. Without an, the app name
  // prints bare, and t0=1500 after the 12:00:00 start gives 12:00:01.500.
  const std::string other = tree.Add(
      BeaconChunk::Parse("ap=demoapp&vi=43&sn=7&ip=&tv=1591012800000&et=60&it=1&na=jdoe&pa=0"
                         "&s0=2&t0=1500"),
      "10.9.9.9");
  EXPECT_THAT(other, HasSubstr("new session device 43 session 7 · client 10.9.9.9 · app demoapp"));
  EXPECT_THAT(other, HasSubstr("└─ user \"jdoe\"  at 12:00:01.500 (+1500 ms)"));
  EXPECT_EQ(tree.SessionCount(), 2u);
}

TEST(SessionTreeTest, SurvivesActionsThatAreTheirOwnAncestors) {
  SessionTree tree;
  // A names 2 as its parent and B names 1, so neither hangs from the top level, pa=0; Add must
  // still return and show A.
  const std::string text =
      tree.Add(BeaconChunk::Parse(Chunk("&et=1&it=1&na=A&ca=1&pa=2&s0=1&t0=0&s1=2&t1=1"
                                        "&et=1&it=1&na=B&ca=2&pa=1&s0=3&t0=0&s1=4&t1=1")),
               "");
  EXPECT_THAT(text, HasSubstr("action \"A\""));
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// s0 equals the id, so siblings print in order of id. An empty name becomes "A" and the id, which
// lets a test search for one action.
std::string Action(int id, int parent, const std::string& name = "") {
  return "&et=1&it=1&na=" + (name.empty() ? "A" + std::to_string(id) : name) +
         "&ca=" + std::to_string(id) + "&pa=" + std::to_string(parent) +
         "&s0=" + std::to_string(id) + "&t0=0&s1=" + std::to_string(id + 1000) + "&t1=1";
}

// Two groups whose actions name each other as parent once made the tree grow exponentially.
TEST(SessionTreeTest, ParentCyclesShowEveryItemOnce) {
  std::string records;
  // 1 to 6 hang from 7 and 7 to 12 hang from 1, so 1 and 7 form the cycle and none of the twelve
  // leads up to the top level.
  for (int id = 1; id <= 6; ++id)
    records += Action(id, 7);
  for (int id = 7; id <= 12; ++id)
    records += Action(id, 1);
  SessionTree tree;
  const std::string text = tree.Add(BeaconChunk::Parse(Chunk(records)), "");
  EXPECT_EQ(Lines(text), 1u + 12u);
  for (int id = 1; id <= 12; ++id) {
    const std::string name = "action \"A" + std::to_string(id) + "\" #";
    // Equal first and last positions mean one occurrence at most; the next check rules out none,
    // as npos equals npos too.
    EXPECT_EQ(text.find(name), text.rfind(name)) << name;
    EXPECT_NE(text.find(name), std::string::npos) << name;
  }
  // The same records again, now known: still each once.
  EXPECT_EQ(Lines(tree.Add(BeaconChunk::Parse(Chunk(Action(13, 12))), "")), 1u + 13u);
}

// Deep nesting once cost output (and memory) by the square of the depth; a flood of records
// printed all of them on every beacon.
TEST(SessionTreeTest, DepthAndOutputAreBounded) {
  {
    std::string records;
    // A chain 5000 deep that starts at the top level; the output is the header, kMaxDepth levels
    // and one line for the rest.
    for (int id = 1; id <= 5000; ++id)
      records += Action(id, id - 1);
    SessionTree tree;
    const std::string text = tree.Add(BeaconChunk::Parse(Chunk(records)), "");
    EXPECT_EQ(Lines(text), 1u + SessionTree::kMaxDepth + 1u);
    EXPECT_THAT(text, HasSubstr("… (deeper levels not shown)"));
    EXPECT_LT(text.size(), 4096u);
  }
  {
    std::string records;
    for (int id = 1; id <= 5000; ++id)
      records += Action(id, 0);
    SessionTree tree;
    const std::string text = tree.Add(BeaconChunk::Parse(Chunk(records)), "");
    EXPECT_EQ(Lines(text), 1u + SessionTree::kMaxLines + 1u);
    EXPECT_THAT(text, HasSubstr("no more than 1000 lines per beacon"));
  }
}

// A session forgotten to stay within the bound of memory is new again when it comes back.
TEST(SessionTreeTest, ForgetsTheSessionsLongestWithoutABeaconAndSaysSo) {
  const auto session = [](int device) {
    return BeaconChunk::Parse("ap=a&vi=" + std::to_string(device) + "&sn=1&tv=0" + Action(1, 0));
  };
  SessionTree probe;
  probe.Add(session(0), "");
  const std::size_t one = probe.store().counts().bytes;

  SessionTree tree(3 * one + one / 2);  // room for three
  for (int device = 0; device < 3; ++device)
    tree.Add(session(device), "");
  tree.Add(session(0), "");  // device 0 is the most recent now, device 1 the oldest
  const std::string fourth = tree.Add(session(3), "");
  EXPECT_THAT(fourth, HasSubstr("(1 older session forgotten to stay within"));
  EXPECT_EQ(tree.SessionCount(), 3u);
  // Coming back, device 1 pushes out device 2, by now the longest without a beacon; device 3 stays
  // and so is not new in the next line.
  EXPECT_THAT(tree.Add(session(1), ""), HasSubstr("new session device 1 "));
  EXPECT_THAT(tree.Add(session(3), ""), Not(HasSubstr("new session")));
}

// A start time and an offset at the ends of the 64-bit range once overflowed their sum.
TEST(SessionTreeTest, TimesAtTheEndsOfTheRangeDoNotOverflow) {
  // Each pair leaves the 64-bit range when added: the first and third go past the top, the second
  // and fourth below the bottom.
  const struct {
    const char* start;
    const char* offset;
  } cases[] = {
      {"9223372036854775807", "1500"},
      {"-9223372036854775808", "-1"},
      {"1591012800000", "9223372036854775807"},
      {"-1", "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    SessionTree tree;
    const std::string text =
        tree.Add(BeaconChunk::Parse(std::string("ap=a&vi=1&sn=1&tv=") + c.start +
                                    "&et=10&it=1&na=late&pa=0&s0=1&t0=" + c.offset),
                 "");
    EXPECT_THAT(text, HasSubstr(std::string("event \"late\"  at ")));
    // The offset prints unchanged after a fixed plus sign, so -1 reads "(+-1 ms)".
    EXPECT_THAT(text, HasSubstr(std::string("(+") + c.offset + " ms)"));
  }
}

TEST(SessionTreeTest, ControlCharactersInBeaconTextAreEscaped) {
  SessionTree tree;
  const std::string text =
      tree.Add(BeaconChunk::Parse("ap=a&an=App%1B]0;title%07&vi=4%0A2&sn=1&tv=0" +
                                  Action(1, 0, "%1B[2JClear%0D%0A  └─ forged") +
                                  "&et=11&it=1&na=v%09&pa=1&s0=2&t0=0&vl=x%1By&et=99&k%7F=v%00"),
               "");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\x7f'), std::string::npos);
  // A string of length one is needed: the literal "\0" would be taken as empty text, which is
  // found at once.
  EXPECT_EQ(text.find(std::string(1, '\0')), std::string::npos);
  EXPECT_THAT(text, HasSubstr("device 4\\n2 "));
  EXPECT_THAT(text, HasSubstr("app \"App\\x1b]0;title\\x07\""));
  EXPECT_THAT(text, HasSubstr("action \"\\x1b[2JClear\\r\\n  └─ forged\" #1"));
  EXPECT_THAT(text, HasSubstr("value v\\t = \"x\\x1by\""));
  EXPECT_THAT(text, HasSubstr("record et=99 k\\x7f=v\\x00"));
  // Header, action, value and the unknown record; the encoded line break in the action's name must
  // not add a fifth line.
  EXPECT_EQ(Lines(text), 4u);
}

}  // namespace
}  // namespace vantrel::collector
