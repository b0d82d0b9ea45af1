/*
 * Runs WMI queries against a folder tree of JSON files in place of a WMI service: a namespace is a
 * folder below wmi, a class is a .json file in it, and each object in that file's array is an
 * instance. The fixture builds a tree for the running test and points VANTREL_PLATFORM_ROOT at it;
 * the tests then write class files and check the instances, errors or log lines a query produces.
 * That variable belongs to the whole process, so tests sharing a process must run one after
 * another.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/memory_logger.h"
#include "platform/platform.h"
#include "wmi/posix/fixture_tree.h"
#include "wmi/wmi.h"
#include "wmi/wmi_error.h"

namespace vantrel::wmi {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

class WmiFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the trees of different tests apart.
    base_ = fs::temp_directory_path() /
            ("vantrel-wmi-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left files here, and a stale class file would
    // change the answers.
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "wmi");
    // wmi_ is a member and so is constructed before SetUp runs; the tests depend on the root being
    // looked up later than that, when a query needs it.
    setenv("VANTREL_PLATFORM_ROOT", root_.c_str(), 1);
  }
  // The variable goes first, so that nothing later in the process is pointed at a deleted folder.
  // Unsetting it twice does no harm, which the test of the default root relies on.
  void TearDown() override {
    unsetenv("VANTREL_PLATFORM_ROOT");
    fs::remove_all(base_);
  }

  static void Write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary: it truncates an existing file and is closed at the end of this
    // statement, so a query on the next line sees the complete new content.
    std::ofstream(file) << content;
  }
  // Slashes in ns become nested folders: "root/cimv2" with "Win32_Processor" gives
  // wmi/root/cimv2/Win32_Processor.json below root_. The "root" of the namespace is a folder of
  // its own, not root_.
  void WriteClass(const std::string& ns, const std::string& cls, const std::string& json) {
    Write(root_ / "wmi" / ns / (cls + ".json"), json);
  }

  // Keeps the order of the result, so comparisons with it check order too. A failed query is
  // recorded as a test failure before the empty list is returned, so it cannot pass for a query
  // without matches. Every instance needs a text property "Name"; at() throws without one.
  std::vector<std::string> Names(const Expected<Instances>& result) {
    std::vector<std::string> names;
    EXPECT_TRUE(result.ok()) << result.error().message;
    if (!result) return names;
    for (const auto& instance : *result)
      names.push_back(instance->StringProperties.at("Name"));
    return names;
  }

  // Parent of root_, so that a test can put files outside the fixture root and still have them
  // removed.
  fs::path base_;
  fs::path root_;
  // Must stay ahead of wmi_, which is built from it: members are initialised in the order they are
  // declared.
  logging::MemoryLogger log_;
  WMI wmi_{log_};
};

TEST_F(WmiFixtureTest, FilesEachValueByItsType) {
  // Plain JSON values get their type from JSON, while an object with "type" and "value" names it.
  // Max is 2^31 - 1, the largest value that still fits an int32; Big is 2^32 and does not. The
  // checks below account for all 13 properties: three texts, three integers, one boolean, three
  // warnings and three dropped without a word.
  WriteClass("root/citrix/euem", "Citrix_Euem_ClientStartup", R"([{
      "Text": "abc", "Int": -5, "Max": 2147483647, "Big": 4294967296, "Flag": true,
      "Nothing": null, "List": [1, 2], "Byte": {"type": "uint8", "value": 200},
      "Short": {"type": "uint16", "value": 7}, "Real": 1.5,
      "Money": {"type": "currency", "value": 3}, "Typed": {"type": "string", "value": "x"},
      "When": {"type": "date", "value": "2024-01-01"}}])");

  auto result =
      wmi_.QueryOpenedSession("root/citrix/euem", "SELECT * FROM Citrix_Euem_ClientStartup");

  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_EQ(result->size(), 1u);
  const auto& instance = *result->front();
  EXPECT_EQ(instance.Class, "Citrix_Euem_ClientStartup");
  // Integers beyond 32 bits come as text, as WMI hands over 64-bit values.
  EXPECT_THAT(
      instance.StringProperties,
      UnorderedElementsAre(Pair("Text", "abc"), Pair("Big", "4294967296"), Pair("Typed", "x")));
  EXPECT_THAT(instance.Int32Properties,
              UnorderedElementsAre(Pair("Int", -5), Pair("Max", 2147483647), Pair("Byte", 200)));
  EXPECT_THAT(instance.BoolProperties, ElementsAre(Pair("Flag", true)));
  // The date in When is not turned into a time; it is expected among the warnings instead.
  EXPECT_THAT(instance.TimeProperties, IsEmpty());
  EXPECT_THAT(instance.StringArrayProperties, IsEmpty());

  // Null, arrays and currency go nowhere silently; the other types are reported.
  std::vector<std::string> warnings;
  for (const auto& entry : log_.FindAll("Could not parse property"))
    warnings.push_back(entry.Text());
  EXPECT_THAT(warnings,
              UnorderedElementsAre(
                  "WARN Could not parse property property=Short type=uint16 value=7",
                  "WARN Could not parse property property=Real type=float64 value=1.5",
                  "WARN Could not parse property property=When type=date value=2024-01-01"));
}

TEST_F(WmiFixtureTest, AnswersBothQueryForms) {
  // JSON has its own escapes: the last SessionId is c:\dir with a single backslash.
  WriteClass("root/citrix/Profiles/Metrics", "LogonTimings", R"([
      {"Name": "a", "SessionId": "12345678-ABCD", "Id": 5, "On": true},
      {"Name": "b", "SessionId": "it's", "Id": 6, "On": false},
      {"Name": "c", "SessionId": "c:\\dir", "Id": -7, "On": false}])");
  const std::string ns = "root/citrix/Profiles/Metrics";

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"SELECT * FROM LogonTimings", {"a", "b", "c"}},
      {"  select *   from logontimings  ", {"a", "b", "c"}},
      {"SELECT * FROM LogonTimings WHERE SessionId = '12345678-ABCD'", {"a"}},
      // WQL compares text without regard to letter case.
      {"SELECT * FROM LogonTimings WHERE sessionid='12345678-abcd'", {"a"}},
      {R"(SELECT * FROM LogonTimings WHERE SessionId = 'it\'s')", {"b"}},
      {R"(SELECT * FROM LogonTimings WHERE SessionId = 'c:\\dir')", {"c"}},
      {"SELECT * FROM LogonTimings WHERE Id = '-7'", {"c"}},
      {"SELECT * FROM LogonTimings WHERE On = 'true'", {"a"}},
      {"SELECT * FROM LogonTimings WHERE SessionId = ''", {}},
      {"SELECT * FROM LogonTimings WHERE Missing = 'a'", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(wmi_.QueryOpenedSession(ns, c.query)), c.names) << c.query;
  }
  // The namespace and class names ignore letter case, as in WMI.
  EXPECT_EQ(Names(wmi_.QueryOpenedSession("ROOT\\Citrix\\profiles\\metrics",
                                          "SELECT * FROM LogonTimings"))
                .size(),
            3u);
}

TEST_F(WmiFixtureTest, FailsLikeWindows) {
  WriteClass("root/cimv2", "Win32_Processor", "[]");
  // Names that would lead out of the fixture tree, with a class file waiting there.
  Write(base_ / "Secret.json", R"([{"Name": "secret"}])");
  // Where ".." and "root/../.." would lead if they were resolved from the wmi folder. The copy in
  // base_ waits for the absolute path among the cases.
  Write(root_ / "Secret.json", R"([{"Name": "secret"}])");
  // Where the class name "../../Secret" would lead from wmi/root/cimv2.
  Write(root_ / "wmi" / "Secret.json", R"([{"Name": "secret"}])");

  struct Case {
    std::string ns;
    std::string query;
    uint32_t code;
    std::string message;
  };
  // Namespace errors are reported as ConnectServer failures, class and syntax errors as ExecQuery
  // failures. Naming a property instead of * counts as an invalid query here. "root/./cimv2" would
  // resolve to a folder that exists and holds the class, yet it is refused: dot segments are
  // rejected, not normalised.
  const std::vector<Case> cases = {
      {"root/missing", "SELECT * FROM X", kWbemInvalidNamespace,
       "ConnectServer failed with 0x8004100E: Invalid namespace"},
      {"root/cimv2", "SELECT * FROM Win32_Missing", kWbemInvalidClass,
       "ExecQuery failed with 0x80041010: Invalid class"},
      {"root/cimv2", "SELECT Name FROM Win32_Processor", kWbemInvalidQuery,
       "ExecQuery failed with 0x80041017: Invalid query"},
      {"root/cimv2", "SELECT * FROM Win32_Processor WHERE Name = 'open", kWbemInvalidQuery, ""},
      {"root/cimv2", "SELECT * FROM ../../Secret", kWbemInvalidQuery, ""},
      {"root/cimv2", "SELECT * FROM Win32_Processor; DROP", kWbemInvalidQuery, ""},
      {"..", "SELECT * FROM Secret", kWbemInvalidNamespace, ""},
      {"root/../..", "SELECT * FROM Secret", kWbemInvalidNamespace, ""},
      {"root\\..\\..", "SELECT * FROM Secret", kWbemInvalidNamespace, ""},
      {base_.string(), "SELECT * FROM Secret", kWbemInvalidNamespace, ""},
      {"/", "SELECT * FROM Secret", kWbemInvalidNamespace, ""},
      {"", "SELECT * FROM Secret", kWbemInvalidNamespace, ""},
      {"root/./cimv2", "SELECT * FROM Win32_Processor", kWbemInvalidNamespace, ""},
  };
  for (const auto& c : cases) {
    auto result = wmi_.QueryOpenedSession(c.ns, c.query);
    ASSERT_FALSE(result.ok()) << c.ns << " " << c.query;
    EXPECT_EQ(result.error().code, c.code) << c.ns << " " << c.query;
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST_F(WmiFixtureTest, MalformedFilesAreErrorsThatNameTheFile) {
  // In order: cut-off JSON, a top level that is no array, an element that is no object, a value
  // without its type, an unknown type, 256 where uint8 ends at 255, and text for an integer.
  for (const std::string json :
       {"{", "{}", "[1]", R"([{"A": {"value": 1}}])", R"([{"A": {"type": "nosuch", "value": 1}}])",
        R"([{"A": {"type": "uint8", "value": 256}}])",
        R"([{"A": {"type": "int32", "value": "x"}}])"}) {
    WriteClass("root/cimv2", "Broken", json);
    auto result = wmi_.QueryOpenedSession("root/cimv2", "SELECT * FROM Broken");
    ASSERT_FALSE(result.ok()) << json;
    // Distinct from kWbemInvalidClass, which a class without a file gives.
    EXPECT_EQ(result.error().code, kWbemFailed) << json;
    EXPECT_THAT(result.error().message, ::testing::HasSubstr("Broken.json")) << json;
  }
}

TEST_F(WmiFixtureTest, ReadsTheFilesAfreshOnEveryQuery) {
  const std::string query = "SELECT * FROM Citrix_Sessions";
  WriteClass("root/citrix/hdx", "Citrix_Sessions", R"([{"Name": "one"}])");
  EXPECT_EQ(Names(wmi_.QueryOpenedSession("root/citrix/hdx", query)),
            std::vector<std::string>{"one"});

  WriteClass("root/citrix/hdx", "Citrix_Sessions", R"([{"Name": "one"}, {"Name": "two"}])");
  EXPECT_EQ(Names(wmi_.QueryOpenedSession("root/citrix/hdx", query)),
            (std::vector<std::string>{"one", "two"}));

  // An empty array is a class without instances, so the query succeeds; once the file is gone, the
  // class itself is invalid.
  WriteClass("root/citrix/hdx", "Citrix_Sessions", "[]");
  EXPECT_THAT(Names(wmi_.QueryOpenedSession("root/citrix/hdx", query)), IsEmpty());

  fs::remove(root_ / "wmi/root/citrix/hdx/Citrix_Sessions.json");
  EXPECT_EQ(wmi_.QueryOpenedSession("root/citrix/hdx", query).error().code, kWbemInvalidClass);
}

TEST_F(WmiFixtureTest, AnswersWhereQueriesFromTheFileAsItIsNow) {
  // A WHERE query reuses the last parse of a file while the file is unchanged; every change
  // shows at once, also one written in place, of the same size, within one tick of the file
  // system's clock.
  const std::string ns = "root/citrix/Profiles/Metrics";
  const std::string query = "SELECT * FROM LogonTimings WHERE SessionId = 'k1'";
  // "K1" matches 'k1' as well, since text is compared without regard to case.
  WriteClass(ns, "LogonTimings",
             R"([{"Name": "a", "SessionId": "k1"}, {"Name": "x", "SessionId": "k2"},
                                     {"Name": "b", "SessionId": "K1"}])");
  EXPECT_EQ(Names(wmi_.QueryOpenedSession(ns, query)), (std::vector<std::string>{"a", "b"}));
  // "p" and "q" are equally long, so from the second round on the file size never changes, and
  // rewrites this close together can share a timestamp. Judging by size and time alone could
  // return the previous round's name.
  for (int i = 0; i < 20; ++i) {
    const std::string name = i % 2 == 0 ? "p" : "q";
    WriteClass(ns, "LogonTimings", R"([{"Name": ")" + name + R"(", "SessionId": "k1"}])");
    EXPECT_EQ(Names(wmi_.QueryOpenedSession(ns, query)), std::vector<std::string>{name}) << i;
  }
  // Text and values of other types that match keep the order of the file.
  WriteClass(ns, "LogonTimings",
             R"([{"Name": "n1", "SessionId": 7}, {"Name": "t", "SessionId": "7"},
                                     {"Name": "n2", "SessionId": 7}, {"Name": "o", "SessionId": 8}])");
  // The text "7" sits between two numbers 7. Collecting matches type by type would give n1, n2, t
  // instead.
  EXPECT_EQ(Names(wmi_.QueryOpenedSession(ns, "SELECT * FROM LogonTimings WHERE SessionId = '7'")),
            (std::vector<std::string>{"n1", "t", "n2"}));
  // Same file, different property: a kept parse must not be tied to the property of an earlier
  // query.
  EXPECT_EQ(Names(wmi_.QueryOpenedSession(ns, "SELECT * FROM LogonTimings WHERE Name = 'O'")),
            (std::vector<std::string>{"o"}));

  // Neither a broken nor a removed file may be covered up by the last good parse.
  WriteClass(ns, "LogonTimings", "not json");
  EXPECT_EQ(wmi_.QueryOpenedSession(ns, query).error().code, kWbemFailed);
  fs::remove(root_ / "wmi" / ns / "LogonTimings.json");
  EXPECT_EQ(wmi_.QueryOpenedSession(ns, query).error().code, kWbemInvalidClass);
}

TEST_F(WmiFixtureTest, ListsNamespacesFromTheFolders) {
  fs::create_directories(root_ / "wmi/root/Citrix/euem");
  fs::create_directories(root_ / "wmi/root/Citrix/hdx");
  fs::create_directories(root_ / "wmi/root/cimv2");
  // A class file beside the folders, which must not be listed as a namespace.
  WriteClass("root/Citrix", "NotANamespace", "[]");

  auto root = wmi_.Query("root", "SELECT * FROM __NAMESPACE");
  // Only direct children appear, in byte order: "Citrix" comes first because 'C' sorts before 'c'.
  // Ignoring case would put "cimv2" first.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"Citrix", "cimv2"}));
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->front()->Class, "__NAMESPACE");
  // The folder is named "Citrix", so the lookup has to ignore case even on a file system that does
  // not.
  EXPECT_EQ(Names(wmi_.Query("root/citrix", "SELECT * FROM __NAMESPACE")),
            (std::vector<std::string>{"euem", "hdx"}));
}

TEST_F(WmiFixtureTest, LogsTheStepsOfAQuery) {
  // A class without instances has no properties to warn about, which keeps the log to the five
  // steps.
  WriteClass("root/cimv2", "Win32_Processor", "[]");
  ASSERT_TRUE(wmi_.Query("root/cimv2", "SELECT * FROM Win32_Processor").ok());

  const auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 5u);
  // The id is that of the test's own thread, so this step has to run on the caller's thread.
  EXPECT_EQ(lines[0], "TRACE Calling CoInitialize thread=" + std::to_string(platform::ThreadId()));
  EXPECT_EQ(lines[1], "TRACE Creating WbemScripting.SWbemLocator namespace=root/cimv2");
  EXPECT_EQ(lines[2], "TRACE QueryInterface IID_IDispatch namespace=root/cimv2");
  EXPECT_EQ(lines[3], "TRACE Connecting to namespace namespace=root/cimv2");
  EXPECT_EQ(lines[4],
            "DEBUG Running query namespace=root/cimv2 query=SELECT * FROM Win32_Processor");
}

TEST_F(WmiFixtureTest, RootDefaultsToTheFolderBesideTheExecutable) {
  // SetUp has set the variable, and the default applies without it.
  unsetenv("VANTREL_PLATFORM_ROOT");
  EXPECT_EQ(fixture::Root(), platform::ExecutableDirectory() / "platform");
}

}  // namespace
}  // namespace vantrel::wmi
