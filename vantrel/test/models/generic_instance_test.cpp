/*
 * Pins down the four text forms of a GenericInstance: the flat text of Serialize, the MD5 digest
 * of Hash, the readable Dump and the JSON of ToJson. The tests fill the property maps by hand and
 * mostly compare the complete result, so a change of order, separator or number format shows up
 * here. Serialize and Hash go together, as equal serialized text must give an equal digest. Dump
 * and ToJson also carry the class, the property names and the string arrays, which the other two
 * leave out.
 */
#include "models/generic_instance.h"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantrel::models {
namespace {

using namespace std::chrono_literals;

logging::Time Utc(int64_t unixSeconds, std::chrono::nanoseconds fraction = 0ns) {
  return logging::Time::Utc(logging::Time::Instant(std::chrono::seconds(unixSeconds)) + fraction);
}

constexpr int64_t kMay12At081530 = 1589271330;  // 2020-05-12 08:15:30 UTC

GenericInstance Example() {
  GenericInstance in;
  in.Class = "Citrix_Euem_ClientStartup";
  in.StringProperties = {{"A", "b"}, {"C", "a"}};
  in.Int32Properties = {{"X", 10}, {"Y", -2}};
  in.BoolProperties = {{"Z", true}};
  return in;
}

TEST(GenericInstanceTest, SerializesSortedValuesWithoutKeys) {
  GenericInstance in = Example();
  // As text the values are b, a, 10, -2 and true. Sorted by bytes they become -2, 10, a, b, true
  // ('-' is 0x2d, '1' is 0x31), and they are joined without a separator.
  EXPECT_EQ(in.Serialize(), "-210abtrue");
  EXPECT_EQ(in.Hash(), "8bb55a33619db0b895d4f5a5e70a7897");
}

TEST(GenericInstanceTest, EmptyInstanceIsEmptyTextAndMd5OfNothing) {
  GenericInstance in;
  EXPECT_EQ(in.Serialize(), "");
  EXPECT_EQ(in.Hash(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(GenericInstanceTest, SortsByUnsignedBytes) {
  // Upper case before lower case, and bytes above 0x7f (UTF-8 "é") after all ASCII.
  GenericInstance in;
  // Compared as signed chars, 0xc3 would be negative and "é" would come first instead of last.
  in.StringProperties = {{"1", "\xc3\xa9"}, {"2", "z"}, {"3", "B"}, {"4", "a"}};
  // Numbers are compared as text, so 10 stands before 9.
  in.Int32Properties = {{"5", 9}, {"6", 10}};
  EXPECT_EQ(in.Serialize(), "109Baz\xc3\xa9");
}

TEST(GenericInstanceTest, TimesUseTheirDateAndTimeText) {
  GenericInstance in;
  // U holds the earlier text: both agree up to "08:15:30", and then the space (0x20) sorts before
  // the point (0x2e) of the fraction.
  in.TimeProperties = {{"T", Utc(kMay12At081530, 123400000ns)}, {"U", Utc(kMay12At081530)}};
  EXPECT_EQ(in.Serialize(), "2020-05-12 08:15:30 +0000 UTC2020-05-12 08:15:30.1234 +0000 UTC");
}

TEST(GenericInstanceTest, SameValuesGiveSameHashWhateverNameTypeOrClass) {
  GenericInstance a;
  a.Class = "Citrix_Euem_RoundTrip";
  // The texts "10" and "true" here, and the number 10 and the bool true in b, both serialize to
  // "10true".
  a.StringProperties = {{"Name", "10"}, {"Flag", "true"}};

  GenericInstance b;
  b.Class = "Citrix_Euem_ClientConnect";
  b.Int32Properties = {{"Other", 10}};
  b.BoolProperties = {{"Else", true}};

  EXPECT_EQ(a.Serialize(), b.Serialize());
  EXPECT_EQ(a.Hash(), b.Hash());

  // Both hashes were already taken above, so this also shows that Hash follows the current values
  // and not an earlier result.
  b.Int32Properties["Other"] = 11;
  EXPECT_NE(a.Hash(), b.Hash());
}

TEST(GenericInstanceTest, StringArraysTakeNoPart) {
  GenericInstance withArray = Example();
  withArray.StringArrayProperties = {{"AppNames", {"x", "y"}}};
  EXPECT_EQ(withArray.Serialize(), Example().Serialize());
  EXPECT_EQ(withArray.Hash(), Example().Hash());
}

TEST(GenericInstanceTest, DumpListsFieldsInOrderAndMapsSortedByKey) {
  GenericInstance in = Example();
  in.StringArrayProperties = {{"L", {"p", "q"}}};
  in.TimeProperties = {{"T", Utc(kMay12At081530, 500ms)}};
  EXPECT_EQ(in.Dump(),
            "{Class:Citrix_Euem_ClientStartup StringProperties:map[A:b C:a] "
            "Int32Properties:map[X:10 Y:-2] TimeProperties:map[T:2020-05-12 08:15:30.5 +0000 UTC] "
            "StringArrayProperties:map[L:[p q]] BoolProperties:map[Z:true]}");
  EXPECT_EQ(GenericInstance().Dump(),
            "{Class: StringProperties:map[] Int32Properties:map[] TimeProperties:map[] "
            "StringArrayProperties:map[] BoolProperties:map[]}");
}

TEST(GenericInstanceTest, JsonKeepsFieldOrderAndSortsMembers) {
  GenericInstance in;
  in.Class = "Citrix_VirtualDesktopInfo";
  in.StringProperties = {{"b", "2"}, {"a", "1"}};
  in.Int32Properties = {{"n", -5}};
  in.TimeProperties = {{"t", Utc(kMay12At081530, 123400000ns)}};
  in.StringArrayProperties = {{"l", {"x", "y"}}};
  // Written with f before e, so that the expected e before f can only come from sorting by name.
  in.BoolProperties = {{"f", false}, {"e", true}};
  // Times take the RFC 3339 form here, with T and Z, unlike the text in Dump and Serialize.
  EXPECT_EQ(in.ToJson(),
            R"({"Class":"Citrix_VirtualDesktopInfo","StringProperties":{"a":"1","b":"2"},)"
            R"("Int32Properties":{"n":-5},"TimeProperties":{"t":"2020-05-12T08:15:30.1234Z"},)"
            R"("StringArrayProperties":{"l":["x","y"]},"BoolProperties":{"e":true,"f":false}})");
}

TEST(GenericInstanceTest, JsonOfEmptyInstanceHasEmptyObjects) {
  // Empty maps are written as {} and neither dropped nor null, so a consumer finds the same six
  // members in every case.
  EXPECT_EQ(GenericInstance().ToJson(),
            R"({"Class":"","StringProperties":{},"Int32Properties":{},"TimeProperties":{},)"
            R"("StringArrayProperties":{},"BoolProperties":{}})");
}

TEST(GenericInstanceTest, JsonSurvivesTextThatIsNotUtf8) {
  GenericInstance in;
  // The byte 0xff occurs nowhere in valid UTF-8, and nlohmann's dump throws on it by default. The
  // expected text has U+FFFD (ef bf bd) in its place, and parsing the output first shows that it
  // is still valid JSON.
  in.StringProperties = {{"bad", "a\xff"}};
  auto parsed = nlohmann::json::parse(in.ToJson());
  EXPECT_EQ(parsed["StringProperties"]["bad"], "a\xef\xbf\xbd");
}

}  // namespace
}  // namespace vantrel::models
