/*
 * Checks the decoding steps one by one, then together. Percent-decoding, query parsing, UTF-8
 * validation and gzip inflation each have their own tables or samples. The chunk tests then send
 * compressed beacon text through Gunzip and BeaconChunk::Parse, the order in which a compressed
 * body has to be handled.
 */
#include "wire/decoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gzip.h"
#include "wire/beacon_chunk.h"

namespace vantrel::collector {
namespace {

using test_support::Gzip;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(PercentDecodeTest, DecodesEscapesAndLeavesTheRest) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%26b%3Dc%25d", "a&b=c%d"},   // the three characters beacon text escapes
      {"%e2%82%AC", "\xe2\x82\xac"},  // either case
      {"a+b", "a+b"},                 // '+' is a plus in beacon values
      {"100%", "100%"},               // lone or broken escapes stay
      {"%zz%4", "%zz%4"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}

TEST(ParseQueryTest, KeepsOrderAndDecodesPlusAsSpace) {
  // Splitting comes before decoding. The empty piece in "&&" gives no pair, while "flag" without
  // "=" gives a pair with an empty value. Unlike PercentDecode, "+" turns into a space here.
  EXPECT_THAT(ParseQuery("type=m&srvid=1&app=my+app%21&&flag&ns=1"),
              ElementsAre(Pair("type", "m"), Pair("srvid", "1"), Pair("app", "my app!"),
                          Pair("flag", ""), Pair("ns", "1")));
}

// The samples sit on the borders of UTF-8: f4 8f bf bf is U+10FFFF, the last code point, and f4 90
// 80 80 would be the next one. The surrogate ed a0 80 is U+D800.
TEST(IsValidUtf8Test, AcceptsWellFormedTextOnly) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"type=m&cp=1", true},
      {"Zo\xc3\xab \xe2\x82\xac \xf0\x9d\x84\x9e \xf4\x8f\xbf\xbf", true},
      {"\xff", false},
      {"\x80", false},              // a continuation byte alone
      {"\xc3", false},              // cut short
      {"\xe2\x82", false},          // cut short
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong '/'
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xc3\x28", false},          // a second byte that does not continue
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;
  }
}

TEST(GunzipTest, InflatesOneOrMoreMembers) {
  const std::string text(100000, 'x');
  auto one = Gunzip(Gzip(text));
  ASSERT_TRUE(one.ok()) << one.error().message;
  EXPECT_EQ(*one, text);

  // A gzip file may be several members in a row; their contents are joined with nothing in
  // between.
  auto two = Gunzip(Gzip("first&") + Gzip("second"));
  ASSERT_TRUE(two.ok()) << two.error().message;
  EXPECT_EQ(*two, "first&second");
}

TEST(GunzipTest, RefusesWhatIsNotCompleteGzipData) {
  // Gzip data ends in an 8-byte trailer, a checksum and a length. Cutting 6 bytes leaves the
  // compressed data whole but the trailer short, which must still count as truncated. The corrupt
  // case keeps the first 10 bytes, the size of the fixed gzip header, so the failure comes after
  // the header has been accepted.
  const std::string good = Gzip("vv=3&va=8.217.20300&et=18");
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {"vv=3&va=8.217.20300", "not gzip"},
      {"", "not gzip"},
      {good.substr(0, good.size() - 6), "truncated"},
      {good.substr(0, 10) + std::string(good.size() - 10, '\x55'), "corrupt"},
  };
  for (const auto& c : cases) {
    auto result = Gunzip(c.body);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error().message, HasSubstr(c.message));
  }
}

TEST(GunzipTest, StopsAtTheSizeLimit) {
  // 1 << 20 is 1,048,576 bytes once inflated, far over the limit of 1000; the call must fail and
  // not return the first part.
  auto result = Gunzip(Gzip(std::string(1 << 20, 'a')), 1000);
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr("more than 1000 bytes"));
}

TEST(BeaconChunkTest, SplitsPrefixAndRecordsAtEachEventType) {
  const std::string text =
      "vv=3&va=8.217.20300&ap=demoapp&an=Demo%26App&vn=1.0&pt=1&tt=&vi=-42&sn=7&ip=10.0.0.5"
      "&dl=2&cl=2&vs=1&tx=1591012860000&tv=1591012800000&mp=1"
      "&et=18&it=1&pa=0&s0=1&t0=0"
      "&et=11&it=1&na=Launch%3Dtype&pa=1&s0=3&t0=0&vl=50%25+done"
      "&et=1&it=1&na=Client Startup - Demo&ca=1&pa=0&s0=2&t0=0&s1=4&t1=5000";
  // The inflated text is a temporary that is gone after this statement, so the checks below also
  // need the chunk to keep text of its own.
  auto chunk = BeaconChunk::Parse(*Gunzip(Gzip(text)));

  ASSERT_EQ(chunk.prefix().size(), 16u);
  EXPECT_THAT(chunk.prefix().front(), Pair("vv", "3"));
  // The escaped "&" must not end the value: pairs are cut apart first and decoded afterwards.
  EXPECT_EQ(*FindValue(chunk.prefix(), "an"), "Demo&App");
  EXPECT_EQ(*FindValue(chunk.prefix(), "tt"), "");
  EXPECT_EQ(*FindValue(chunk.prefix(), "vi"), "-42");
  EXPECT_THAT(chunk.prefix().back(), Pair("mp", "1"));

  ASSERT_EQ(chunk.size(), 3u);
  EXPECT_THAT(chunk.Record(0), ElementsAre(Pair("et", "18"), Pair("it", "1"), Pair("pa", "0"),
                                           Pair("s0", "1"), Pair("t0", "0")));
  // "%3D" and "%25" are decoded but "+" stays, as in PercentDecode and unlike ParseQuery.
  EXPECT_THAT(
      chunk.Record(1),
      ElementsAre(Pair("et", "11"), Pair("it", "1"), Pair("na", "Launch=type"), Pair("pa", "1"),
                  Pair("s0", "3"), Pair("t0", "0"), Pair("vl", "50%+done")));
  EXPECT_EQ(*FindValue(chunk.Record(2), "na"), "Client Startup - Demo");
  EXPECT_EQ(*FindValue(chunk.Record(2), "t1"), "5000");
}

// Without an "et" pair everything belongs to the prefix. Empty text gives no pairs at all, not one
// with an empty name.
TEST(BeaconChunkTest, PrefixOnlyAndEmptyChunks) {
  EXPECT_EQ(BeaconChunk::Parse("vv=3&mp=1").size(), 0u);
  const auto empty = BeaconChunk::Parse("");
  EXPECT_TRUE(empty.prefix().empty());
  EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
}  // namespace vantrel::collector
