#include "agent/details.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/memory_logger.h"

namespace vantrel::agent {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Answers `Query` from a table of namespace and query; anything else is an error. The report
// runs on a thread without COM, so QueryOpenedSession must not be used.
class FakeQuerier final : public wmi::Querier {
 public:
  void Answer(const std::string& ns, const std::string& query, wmi::Instances instances) {
    answers_[{ns, query}] = std::move(instances);
  }
  Expected<wmi::Instances> Query(const std::string& ns, const std::string& query) override {
    const auto it = answers_.find({ns, query});
    if (it == answers_.end()) return Error{"Invalid namespace " + ns, 0x8004100E};
    return it->second;
  }
  Expected<wmi::Instances> QueryOpenedSession(const std::string&, const std::string&) override {
    ADD_FAILURE() << "QueryOpenedSession needs COM on the calling thread";
    return Error{"not here"};
  }

 private:
  std::map<std::pair<std::string, std::string>, wmi::Instances> answers_;
};

models::GenericInstancePtr Namespace(const std::string& name) {
  auto instance = std::make_shared<models::GenericInstance>();
  instance->Class = "__NAMESPACE";
  instance->StringProperties["Name"] = name;
  return instance;
}

constexpr char kNamespaces[] = "SELECT * FROM __NAMESPACE";
constexpr char kVdaNamespace[] = "root/citrix/VdaParameters";
constexpr char kVdaQuery[] = "SELECT * FROM CitrixVdaParameters";

class DetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vantrel-details-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string ReadVda() {
    std::ifstream in(dir_ / "vda.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The names in the folder, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Lines(std::string_view message) {
    std::vector<std::string> lines;
    for (const auto& e : log_.FindAll(message))
      lines.push_back(e.Text());
    return lines;
  }

  fs::path dir_;
  logging::MemoryLogger log_;
  FakeQuerier wmi_;
};

TEST_F(DetailsTest, HostWithoutCitrixProvidersTakesTheWarningPaths) {
  wmi_.Answer("root", kNamespaces, {Namespace("cimv2"), Namespace("Citrix")});
  wmi_.Answer("root/Citrix", kNamespaces, {Namespace("euem"), Namespace("hdx")});
  std::ofstream(dir_ / "vda.json") << "earlier run";

  PrintDetails(wmi_, log_, dir_);

  const auto first = log_.Entries().front();
  EXPECT_EQ(first.message, "System details");
  ASSERT_TRUE(first.Field("NumCPU"));
  EXPECT_GE(std::stoi(*first.Field("NumCPU")), 1);
  EXPECT_THAT(Lines("Found namespace"), ElementsAre("DEBUG Found namespace Name=root/cimv2",
                                                    "DEBUG Found namespace Name=root/Citrix"));
  // Any letter case of "citrix" is searched, and its children keep the parent's own case.
  EXPECT_THAT(Lines("Found citrix namespace"),
              ElementsAre("INFO Found citrix namespace Name=root/Citrix/euem",
                          "INFO Found citrix namespace Name=root/Citrix/hdx"));
  EXPECT_THAT(
      Lines("Could not query VDA parameters"),
      ElementsAre(
          "WARN Could not query VDA parameters error=Invalid namespace root/citrix/VdaParameters"));
  EXPECT_EQ(ReadVda(), "earlier run");
}

TEST_F(DetailsTest, FailedListingsAreWarnedAndTheReportGoesOn) {
  wmi_.Answer("root", kNamespaces, {Namespace("CITRIX")});
  wmi_.Answer(kVdaNamespace, kVdaQuery, {});

  PrintDetails(wmi_, log_, dir_);

  EXPECT_THAT(Lines("Could not list namespaces"),
              ElementsAre("WARN Could not list namespaces error=Invalid namespace root/CITRIX"));
  EXPECT_FALSE(log_.Contains("Found citrix namespace"));
  EXPECT_EQ(ReadVda(), "[]");

  logging::MemoryLogger second;
  FakeQuerier nothing;
  PrintDetails(nothing, second, dir_);
  EXPECT_THAT(second.FindAll("Could not list namespaces").size(), 1u);
  EXPECT_TRUE(second.Contains("Could not query VDA parameters"));
  EXPECT_FALSE(second.Contains("Found namespace"));
}

TEST_F(DetailsTest, LogsEachVdaParameterInAnEntryOfItsOwnAndSavesThemAll) {
  auto vda = std::make_shared<models::GenericInstance>();
  vda->Class = "CitrixVdaParameters";
  vda->StringProperties = {{"BrokerName", "ddc1"}, {"Site", "north"}, {"Version", "2203"}};
  vda->Int32Properties = {{"Port", 80}, {"Retries", -1}};
  vda->BoolProperties = {{"Enabled", true}};
  wmi_.Answer("root", kNamespaces, {});
  wmi_.Answer(kVdaNamespace, kVdaQuery, {vda});
  std::ofstream(dir_ / "vda.json")
      << "earlier run, longer than the new content will be ............";
#ifndef _WIN32
  fs::permissions(dir_ / "vda.json", fs::perms::all);
#endif

  PrintDetails(wmi_, log_, dir_);

  EXPECT_THAT(Lines("VDA string parameter"),
              UnorderedElementsAre("INFO VDA string parameter BrokerName=ddc1",
                                   "INFO VDA string parameter Site=north",
                                   "INFO VDA string parameter Version=2203"));
  EXPECT_THAT(Lines("VDA int32 parameter"),
              UnorderedElementsAre("INFO VDA int32 parameter Port=80",
                                   "INFO VDA int32 parameter Retries=-1"));
  EXPECT_EQ(log_.Entries().size(), 6u);  // "System details" and the five parameters

  const auto saved = nlohmann::json::parse(ReadVda());
  EXPECT_EQ(saved, nlohmann::json::parse("[" + vda->ToJson() + "]"));
  EXPECT_EQ(saved[0]["BoolProperties"]["Enabled"], true);
#ifndef _WIN32
  // Written as a new file: nobody but the owner may change it, and it is not a program.
  EXPECT_EQ(fs::status(dir_ / "vda.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
#endif
  EXPECT_THAT(Names(), ElementsAre("vda.json"));  // no temporary file left behind
}

// Links planted under vda.json and under the temporary name an older agent used are never
// written through: what they point to stays as it was.
TEST_F(DetailsTest, PlantedLinksAreNotWrittenThrough) {
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "precious";
  std::error_code ec;
  fs::create_symlink(victim, dir_ / "vda.json.tmp", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(victim, dir_ / "vda.json", ec);
  ASSERT_FALSE(ec) << ec.message();
  auto vda = std::make_shared<models::GenericInstance>();
  vda->StringProperties = {{"Site", "north"}};
  wmi_.Answer("root", kNamespaces, {});
  wmi_.Answer(kVdaNamespace, kVdaQuery, {vda});

  PrintDetails(wmi_, log_, dir_);

  std::ifstream in(victim);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir_ / "vda.json")));
  EXPECT_EQ(nlohmann::json::parse(ReadVda()), nlohmann::json::parse("[" + vda->ToJson() + "]"));
  EXPECT_THAT(Names(), ElementsAre("vda.json", "vda.json.tmp", "victim.txt"));
}

TEST_F(DetailsTest, AMissingConfigFolderLosesOnlyTheFile) {
  auto vda = std::make_shared<models::GenericInstance>();
  vda->StringProperties = {{"Site", "north"}};
  wmi_.Answer("root", kNamespaces, {});
  wmi_.Answer(kVdaNamespace, kVdaQuery, {vda});

  PrintDetails(wmi_, log_, dir_ / "missing");

  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_THAT(Lines("VDA string parameter"), ElementsAre("INFO VDA string parameter Site=north"));
}

}  // namespace
}  // namespace vantrel::agent
